#pragma once
// The sizes of a listing's regular files, looked up by worker threads in
// listing order while the walk reports the entries before them. The file
// system answers each look-up separately, and they are most of a scan of
// many small files. Each worker keeps its own handle on the folder, so the
// look-ups share nothing.
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vorlan::scanner {

struct FolderEntry;
struct EntryKind;

class SizeLookup {
 public:
  // Entry `entry` of the listing is named by its path from `nameOffset` on,
  // within folder `folder`.
  struct Job {
    uint32_t folder;
    uint32_t entry;
  };
  struct Folder {
    std::string path;
    size_t nameOffset;
  };

  // entries: the listing's, which stay in place while the look-ups run;
  // the look-ups only read their paths.
  SizeLookup(const FolderEntry* entries, std::vector<Folder> folders, std::vector<Job> jobs);
  ~SizeLookup();
  SizeLookup(const SizeLookup&) = delete;
  SizeLookup& operator=(const SizeLookup&) = delete;

  // What job `job` finds (valid until the next call); a failed look-up is
  // thrown. Called by one thread only.
  const EntryKind& waitFor(int32_t job);
  // Until every job is done; a failed look-up is thrown.
  void waitAll();
  size_t jobs() const { return jobs_.size(); }

 private:
  struct Chunk {
    std::atomic<uint32_t> done{0};
    std::exception_ptr failure;
  };
  void work();
  // Looks up the next chunk not taken yet; false when none is left.
  bool takeChunk(int& fd, uint32_t& fdFolder);
  void run(size_t chunk, int& fd, uint32_t& fdFolder);
  // Looks job j's entry up with a handle on its folder, opened as needed.
  EntryKind lookUp(size_t j, int& fd, uint32_t& fdFolder) const;

  const FolderEntry* entries_;
  std::unique_ptr<EntryKind[]> found_;  // per job
  std::vector<Folder> folders_;
  std::vector<Job> jobs_;
  std::unique_ptr<Chunk[]> chunks_;
  size_t chunkCount_ = 0;
  std::atomic<size_t> next_{0};
  std::vector<std::thread> workers_;
  int ownFd_ = -1;  // the waiting thread's handle on its folder
  uint32_t ownFolder_ = UINT32_MAX;
  std::unique_ptr<EntryKind> ownFound_;  // what the waiting thread looked up itself
};

}  // namespace vorlan::scanner
