#include "size_lookup.h"

#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "folder_walk.h"

namespace vorlan::scanner {

namespace {

constexpr size_t kChunk = 64;
// Chunks are handed over this many at a time (and when a folder's listing
// ends): each hand-over that finds workers asleep wakes them, and waking a
// thread costs about as much as looking up a few dozen files.
constexpr size_t kBatch = 16;
// One worker for every this many files, so that a small folder is looked
// up by one thread.
constexpr size_t kPerThread = 256;
// A worker needs little stack. It gets it from the lookup rather than from
// the thread library, which gives each thread's stack pages back on exit:
// on a virtual machine that hand-back stops every other core the scan runs
// on for a while.
constexpr size_t kWorkerStack = 256 * 1024;

// Up to eight threads, and a core left for the walk, which reads the
// folders and looks sizes up itself while it waits.
size_t lookupThreads() { return std::clamp<size_t>(usableCores() - 1, 1, 8); }

}  // namespace

size_t usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return static_cast<size_t>(std::max(cores, 1));
}

// Up to kChunk files of one folder. The adding thread writes everything but
// the answers before it publishes the chunk; the thread that takes it
// writes the answers, then `done`.
struct SizeLookup::Chunk {
  uint32_t folder = 0;
  const Folder* folderPaths = nullptr;  // stays in place while the folders grow
  size_t count = 0;
  std::string names;  // each name followed by a zero byte
  uint32_t starts[kChunk] = {};
  EntryKind found[kChunk];
  std::atomic<uint32_t> done{0};
  std::exception_ptr failure;
};

SizeLookup::SizeLookup() : maxThreads_(lookupThreads()), ownFound_(std::make_unique<EntryKind>()) {}

SizeLookup::~SizeLookup() {
  finish();
  // A walk that ended early: the chunks not begun are given up.
  next_.store(SIZE_MAX / 2);
  for (const pthread_t worker : workers_) ::pthread_join(worker, nullptr);
  if (ownFd_ >= 0) ::close(ownFd_);
}

void SizeLookup::endListing() {
  if (filling_) close();
  publish();
}

void SizeLookup::beginFolder(const std::string& path, const std::string& prefix) {
  endListing();
  // Only this thread grows the folders; the workers reach each through its
  // chunks, published after it.
  folders_.push_back({path, prefix});
  folder_ = static_cast<uint32_t>(folders_.size() - 1);
  folderPaths_ = &folders_.back();
}

int32_t SizeLookup::add(std::string_view name) {
  if (!filling_) {
    filling_ = std::make_unique<Chunk>();
    filling_->folder = folder_;
    filling_->folderPaths = folderPaths_;
  }
  Chunk& chunk = *filling_;
  chunk.starts[chunk.count] = static_cast<uint32_t>(chunk.names.size());
  chunk.names.append(name).push_back('\0');
  const auto job = static_cast<int32_t>(own_.size() * kChunk + chunk.count);
  if (++chunk.count == kChunk) {
    close();
    if (closed_.size() == kBatch) publish();
  }
  return job;
}

void SizeLookup::close() {
  own_.push_back(filling_.get());
  closed_.push_back(std::move(filling_));
}

void SizeLookup::publish() {
  if (closed_.empty()) return;
  const size_t count = closed_.size();
  {
    const std::lock_guard lock(mutex_);
    for (auto& chunk : closed_) chunks_.push_back(std::move(chunk));
  }
  closed_.clear();
  state_.fetch_add(2 * count, std::memory_order_release);
  state_.notify_all();
  const size_t wanted = std::min(maxThreads_, (own_.size() * kChunk + kPerThread - 1) / kPerThread);
  while (workers_.size() < wanted && startWorker()) {
  }
}

void SizeLookup::finish() {
  if (state_.load(std::memory_order_relaxed) & 1) return;
  endListing();
  state_.fetch_or(1, std::memory_order_release);
  state_.notify_all();
}

bool SizeLookup::startWorker() {
  if (!stacks_) stacks_ = std::make_unique_for_overwrite<char[]>(maxThreads_ * kWorkerStack);
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstack(&attributes, stacks_.get() + workers_.size() * kWorkerStack, kWorkerStack);
  pthread_t thread;
  const int error = ::pthread_create(
      &thread, &attributes,
      [](void* lookup) -> void* {
        static_cast<SizeLookup*>(lookup)->work();
        return nullptr;
      },
      this);
  ::pthread_attr_destroy(&attributes);
  // No thread to spare: the walk looks the sizes up itself as it waits.
  if (error != 0) return false;
  workers_.push_back(thread);
  return true;
}

SizeLookup::Chunk* SizeLookup::take() {
  for (;;) {
    const uint64_t state = state_.load(std::memory_order_acquire);
    size_t c = next_.load(std::memory_order_relaxed);
    if (c < state / 2) {
      if (!next_.compare_exchange_weak(c, c + 1, std::memory_order_relaxed)) continue;
      const std::lock_guard lock(mutex_);
      return chunks_[c].get();
    }
    if (state & 1) return nullptr;
    state_.wait(state, std::memory_order_acquire);
  }
}

bool SizeLookup::takeAndLookUp(int& fd, uint32_t& fdFolder) {
  Chunk* chunk = take();
  if (!chunk) return false;
  lookUpChunk(*chunk, fd, fdFolder);
  chunk->done.store(1, std::memory_order_release);
  chunk->done.notify_all();
  return true;
}

void SizeLookup::work() {
  int fd = -1;
  uint32_t fdFolder = UINT32_MAX;
  while (takeAndLookUp(fd, fdFolder)) {
  }
  if (fd >= 0) ::close(fd);
}

EntryKind SizeLookup::lookUp(const Chunk& chunk, size_t slot, int& fd, uint32_t& fdFolder) {
  const Folder* folder = chunk.folderPaths;
  if (chunk.folder != fdFolder) {
    if (fd >= 0) ::close(fd);
    fdFolder = chunk.folder;
    fd = ::open(folder->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) {
      const int error = errno;
      fdFolder = UINT32_MAX;  // the next look-up in it tries again, and fails on its own
      throw std::filesystem::filesystem_error("directory_iterator::directory_iterator", folder->path,
                                              std::error_code(error, std::generic_category()));
    }
  }
  // A folder removed since it was listed took its files with it: each is
  // gone, as a file removed alone is.
  if (fd < 0) return EntryKind{};
  return lookUpEntry(fd, chunk.names.data() + chunk.starts[slot], DT_REG, folder->prefix);
}

void SizeLookup::lookUpChunk(Chunk& chunk, int& fd, uint32_t& fdFolder) {
  try {
    for (size_t slot = 0; slot < chunk.count; ++slot) chunk.found[slot] = lookUp(chunk, slot, fd, fdFolder);
  } catch (...) {
    chunk.failure = std::current_exception();
  }
}

const EntryKind& SizeLookup::waitFor(int32_t job) {
  Chunk& chunk = *own_[static_cast<size_t>(job) / kChunk];
  const size_t slot = static_cast<size_t>(job) % kChunk;
  // Until the chunk wanted is done, the waiting thread looks up the next
  // ones itself rather than wait for a worker the system has not run yet.
  while (chunk.done.load(std::memory_order_acquire) == 0 && takeAndLookUp(ownFd_, ownFolder_)) {
  }
  if (chunk.done.load(std::memory_order_acquire) == 0) {
    // Every chunk is taken and this one is not done: its worker may not run
    // for a while on a busy machine, so this file is looked up here too.
    *ownFound_ = lookUp(chunk, slot, ownFd_, ownFolder_);
    return *ownFound_;
  }
  if (chunk.failure) std::rethrow_exception(chunk.failure);
  return chunk.found[slot];
}

void SizeLookup::waitAll() {
  for (Chunk* chunk : own_) {
    while (chunk->done.load(std::memory_order_acquire) == 0 && takeAndLookUp(ownFd_, ownFolder_)) {
    }
    chunk->done.wait(0, std::memory_order_acquire);
    if (chunk->failure) std::rethrow_exception(chunk->failure);
  }
}

}  // namespace vorlan::scanner
