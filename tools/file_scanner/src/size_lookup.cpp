#include "size_lookup.h"

#include <dirent.h>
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
// Folders with fewer files than this are looked up by one thread.
constexpr size_t kPerThread = 256;

// Up to eight threads, no more than the processor's cores this process may
// run on.
size_t lookupThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return static_cast<size_t>(std::clamp(cores, 1, 8));
}

}  // namespace

SizeLookup::SizeLookup(const FolderEntry* entries, std::vector<Folder> folders, std::vector<Job> jobs)
    : entries_(entries), folders_(std::move(folders)), jobs_(std::move(jobs)) {
  found_ = std::make_unique<EntryKind[]>(std::max<size_t>(jobs_.size(), 1));
  ownFound_ = std::make_unique<EntryKind>();
  chunkCount_ = (jobs_.size() + kChunk - 1) / kChunk;
  chunks_ = std::make_unique<Chunk[]>(std::max<size_t>(chunkCount_, 1));
  const size_t threads = std::min(lookupThreads(), (jobs_.size() + kPerThread - 1) / kPerThread);
  for (size_t t = 0; t < std::max<size_t>(threads, 1); ++t) workers_.emplace_back([this] { work(); });
}

SizeLookup::~SizeLookup() {
  // A walk that ended early: the chunks not begun are given up.
  next_.store(chunkCount_);
  for (std::thread& worker : workers_) worker.join();
  if (ownFd_ >= 0) ::close(ownFd_);
}

void SizeLookup::work() {
  int fd = -1;
  uint32_t fdFolder = UINT32_MAX;
  while (takeChunk(fd, fdFolder)) {
  }
  if (fd >= 0) ::close(fd);
}

bool SizeLookup::takeChunk(int& fd, uint32_t& fdFolder) {
  const size_t c = next_.fetch_add(1);
  if (c >= chunkCount_) return false;
  run(c, fd, fdFolder);
  chunks_[c].done.store(1, std::memory_order_release);
  chunks_[c].done.notify_all();
  return true;
}

EntryKind SizeLookup::lookUp(size_t j, int& fd, uint32_t& fdFolder) const {
  const Job& job = jobs_[j];
  const Folder& folder = folders_[job.folder];
  if (job.folder != fdFolder) {
    if (fd >= 0) ::close(fd);
    fdFolder = job.folder;
    fd = ::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      throw std::filesystem::filesystem_error("directory_iterator::directory_iterator", folder.path,
                                              std::error_code(errno, std::generic_category()));
  }
  const std::string& path = entries_[job.entry].path;
  return lookUpEntry(fd, path.c_str() + folder.nameOffset, DT_REG, path);
}

void SizeLookup::run(size_t chunk, int& fd, uint32_t& fdFolder) {
  try {
    for (size_t j = chunk * kChunk; j < std::min(jobs_.size(), (chunk + 1) * kChunk); ++j)
      found_[j] = lookUp(j, fd, fdFolder);
  } catch (...) {
    chunks_[chunk].failure = std::current_exception();
  }
}

const EntryKind& SizeLookup::waitFor(int32_t job) {
  Chunk& chunk = chunks_[static_cast<size_t>(job) / kChunk];
  // Chunks are taken in order: until the one wanted is done, the waiting
  // thread looks up the next ones itself rather than wait for a worker the
  // system has not run yet.
  while (chunk.done.load(std::memory_order_acquire) == 0 && takeChunk(ownFd_, ownFolder_)) {
  }
  if (chunk.done.load(std::memory_order_acquire) == 0) {
    // Every chunk is taken and this one is not done: its worker may not run
    // for a while on a busy machine, so this entry is looked up here too.
    *ownFound_ = lookUp(static_cast<size_t>(job), ownFd_, ownFolder_);
    return *ownFound_;
  }
  if (chunk.failure) std::rethrow_exception(chunk.failure);
  return found_[static_cast<size_t>(job)];
}

void SizeLookup::waitAll() {
  for (size_t c = 0; c < chunkCount_; ++c) {
    Chunk& chunk = chunks_[c];
    while (chunk.done.load(std::memory_order_acquire) == 0 && takeChunk(ownFd_, ownFolder_)) {
    }
    chunk.done.wait(0, std::memory_order_acquire);
    if (chunk.failure) std::rethrow_exception(chunk.failure);
  }
}

}  // namespace vorlan::scanner
