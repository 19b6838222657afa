#pragma once
// The sizes of a listing's regular files, looked up by worker threads while
// the folders are still being read and while the walk reports the entries.
// The file system answers each look-up separately, and they are most of a
// scan of many small files. The files are handed over in the order the
// folder gives them, in batches of chunks, as they are read; each worker
// keeps its own handle on the folder, so the look-ups share nothing.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::scanner {

struct EntryKind;

// The processor cores this process may run on.
size_t usableCores();

class SizeLookup {
 public:
  SizeLookup();
  ~SizeLookup();
  SizeLookup(const SizeLookup&) = delete;
  SizeLookup& operator=(const SizeLookup&) = delete;

  // The folder whose files are added next, and its path followed by the
  // separator. Called by the thread that reads the folders, like add and
  // finish.
  void beginFolder(const std::string& path, const std::string& prefix);
  // A regular file of that folder, by its name: the number of its job.
  int32_t add(std::string_view name);
  // The folder's listing has ended: its files not handed over yet go now.
  void endListing();
  // No more files come.
  void finish();

  // What job `job` finds (valid until the next call); a failed look-up is
  // thrown. Called after finish, by the thread that added the files.
  const EntryKind& waitFor(int32_t job);
  // Until every job is done; a failed look-up is thrown.
  void waitAll();

 private:
  struct Chunk;
  struct Folder {
    std::string path, prefix;
  };
  // The next chunk not taken yet, once it is there; null when none is left.
  Chunk* take();
  void lookUpChunk(Chunk& chunk, int& fd, uint32_t& fdFolder);
  // Looks one file of a chunk up with a handle on its folder, opened as needed.
  EntryKind lookUp(const Chunk& chunk, size_t slot, int& fd, uint32_t& fdFolder);
  bool takeAndLookUp(int& fd, uint32_t& fdFolder);
  void work();
  // The chunk being added to is full or its folder's listing has ended.
  void close();
  // Hands the closed chunks to the workers, starting workers as needed.
  void publish();
  // False when the system gives no more threads.
  bool startWorker();

  std::mutex mutex_;                            // guards chunks_ while it grows
  std::deque<std::unique_ptr<Chunk>> chunks_;   // published, in order
  std::deque<Folder> folders_;                  // grown by the adding thread only
  // Published chunks times two, plus one once finish has run.
  std::atomic<uint64_t> state_{0};
  std::atomic<size_t> next_{0};                 // the next chunk to take
  std::unique_ptr<Chunk> filling_;              // the chunk being added to
  std::vector<std::unique_ptr<Chunk>> closed_;  // full, not handed over yet
  uint32_t folder_ = 0;                         // the folder being added to
  const Folder* folderPaths_ = nullptr;
  std::vector<Chunk*> own_;                     // the adding thread's view of chunks_
  size_t maxThreads_;
  std::vector<pthread_t> workers_;
  std::unique_ptr<char[]> stacks_;  // the workers' stacks, untouched until used
  int ownFd_ = -1;  // the adding thread's handle on its folder
  uint32_t ownFolder_ = UINT32_MAX;
  std::unique_ptr<EntryKind> ownFound_;  // what the adding thread looked up itself
};

}  // namespace vorlan::scanner
