// vorlan_partial_reaper <folder> <name>: removes what a writing process
// left in folder if that process dies before its job ends. The engine starts
// one for each temporary target, in a session of its own (a kill of the
// tool's process group does not reach it), holding the other end of its
// standard input. One byte on standard input means the job ended and put its
// file in place or away: nothing to do. The end of the input without that
// byte means the process is gone, SIGKILL included: every entry of folder
// whose name, leading dots aside, is name or starts with name and a dot is
// removed (the temporary target and the writers' own partial files of it).
//
// vorlan_partial_reaper --clip <folder> kept|made: the same watch over a
// clip that a writer makes as several files in its own folder (OP-Atom),
// each under a hidden partial name (".<file>.partial") until the clip is
// complete. A process gone before the end leaves its partial files, which
// are removed; the clip's complete files (an older clip's among them) are
// not. "made": the job made the folder, which goes too when it is then
// empty.
//
// vorlan_partial_reaper --journal <file>: the watch over an edit in place,
// started by its undo journal. A process gone before the edit ended leaves
// the journal: every range it holds is written back into its file, the last
// kept first, each file gets its old length, and the journal goes. A record
// the process did not finish writing is no record: its range was not yet
// overwritten. Only the file the edit wrote (its device and inode, in the
// journal) is written into: another under its name is left alone, as is a
// file the journal does not identify, and the journal then stays.
#include "vorlan/common/reaper_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string_view withoutLeadingDots(std::string_view name) {
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  return name;
}

bool madeFrom(std::string_view entry, std::string_view name) {
  entry = withoutLeadingDots(entry);
  return entry.substr(0, name.size()) == name && (entry.size() == name.size() || entry[name.size()] == '.');
}

// A clip writer's partial file: hidden, ".partial" last, a name before it.
bool clipPartial(std::string_view entry) {
  constexpr std::string_view kSuffix = ".partial";
  return entry.size() > 1 + kSuffix.size() && entry.front() == '.' &&
         entry.substr(entry.size() - kSuffix.size()) == kSuffix;
}

// Whether the job ended (a byte came) rather than its process went away.
bool jobEnded() {
  char byte = 0;
  ssize_t n;
  do n = ::read(0, &byte, 1);
  while (n < 0 && errno == EINTR);
  return n == 1;
}

// The watched folder, opened as the watch starts: what is removed later is
// removed in that folder, even when a link or another folder has taken its
// name meanwhile. -1 when it cannot be opened.
int openFolder(const char* path, int flags = 0) {
  return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
}

// Removes the entries of the folder open as descriptor (which it closes)
// that match; a link among them goes itself, never what it leads to.
template <typename Match>
int removeEntries(int descriptor, Match match) {
  if (descriptor < 0) return 1;
  DIR* folder = ::fdopendir(descriptor);
  if (folder == nullptr) {
    ::close(descriptor);
    return 1;
  }
  while (const dirent* entry = ::readdir(folder)) {
    if (match(std::string_view(entry->d_name))) ::unlinkat(descriptor, entry->d_name, 0);
  }
  ::closedir(folder);
  return 0;
}

// The records of an undo journal, as the journal writes them.
using RecordHead = vorlan::JournalRecordHead;
constexpr uint32_t kRecordMagic = vorlan::kJournalRecordMagic;
constexpr uint32_t kFileRecord = vorlan::kJournalFileRecord, kRangeRecord = vorlan::kJournalRangeRecord;
constexpr uint32_t kIdentifiedFileRecord = vorlan::kJournalIdentifiedFileRecord;

bool readAt(int descriptor, uint64_t offset, void* out, size_t n) {
  auto* to = static_cast<uint8_t*>(out);
  for (size_t done = 0; done < n;) {
    const ssize_t got = ::pread(descriptor, to + done, n - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

bool writeAt(int descriptor, uint64_t offset, const uint8_t* bytes, size_t n) {
  for (size_t done = 0; done < n;) {
    const ssize_t put = ::pwrite(descriptor, bytes + done, n - done, off_t(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += size_t(put);
  }
  return true;
}

// A file the journal names, opened to be written back: only the regular
// file under that very name, and only the one the edit wrote (its device
// and inode). A link put in its place would have the old bytes written
// into, and the length given to, whatever it leads to; a device or a pipe
// is no file an edit made; another file renamed over the edited one is no
// file the edit touched. -1 when it is none.
int openEdited(const std::string& name, uint64_t device, uint64_t inode) {
  const int descriptor = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) return -1;
  struct stat st {};
  if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_dev) != device ||
      uint64_t(st.st_ino) != inode) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

int replayJournal(const char* path) {
  const int journal = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (journal < 0) return 0;  // the edit ended as the process went
  struct stat st {};
  if (::fstat(journal, &st) != 0) return 1;
  // Only a journal the edit's own user made and nobody else can change says
  // which bytes go where: another's would write into this user's files.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(journal);
    return 1;
  }
  const uint64_t size = uint64_t(st.st_size);
  struct File {
    std::string name;
    uint64_t oldLength;
    int descriptor;
    // Not known (a journal written before files carried their identity):
    // nothing is written into the file, and the journal stays.
    bool identified;
    uint64_t device, inode;
    int open() const { return identified ? openEdited(name, device, inode) : -1; }
  };
  struct Range {
    uint64_t file, offset, length, at;
  };
  std::vector<File> files;
  std::vector<Range> ranges;
  for (uint64_t at = 0; at + sizeof(RecordHead) <= size;) {
    RecordHead head{};
    if (!readAt(journal, at, &head, sizeof head) || head.magic != kRecordMagic) break;
    const uint64_t body = at + sizeof head;
    if (head.length > size - body) break;  // cut short as it was written
    if (head.kind == kIdentifiedFileRecord && head.file == files.size()) {
      uint64_t identity[2] = {};
      if (head.length < sizeof identity || !readAt(journal, body, identity, sizeof identity)) break;
      std::string name(size_t(head.length - sizeof identity), '\0');
      if (!readAt(journal, body + sizeof identity, name.data(), name.size())) break;
      files.push_back({name, head.offset, -1, true, identity[0], identity[1]});
    } else if (head.kind == kFileRecord && head.file == files.size()) {
      std::string name(size_t(head.length), '\0');
      if (!readAt(journal, body, name.data(), name.size())) break;
      files.push_back({name, head.offset, -1, false, 0, 0});
    } else if (head.kind == kRangeRecord && head.file < files.size()) {
      ranges.push_back({head.file, head.offset, head.length, body});
    } else {
      break;
    }
    at = body + head.length;
  }
  int result = 0;
  std::vector<uint8_t> bytes;
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    File& file = files[it->file];
    if (file.descriptor < 0) file.descriptor = file.open();
    if (file.descriptor < 0) {
      result = 1;
      continue;
    }
    for (uint64_t done = 0; done < it->length;) {
      const size_t n = size_t(std::min<uint64_t>(it->length - done, uint64_t(1) << 20));
      bytes.resize(n);
      if (!readAt(journal, it->at + done, bytes.data(), n) ||
          !writeAt(file.descriptor, it->offset + done, bytes.data(), n))
        result = 1;
      done += n;
    }
  }
  for (File& file : files) {
    if (file.descriptor < 0) file.descriptor = file.open();
    if (file.descriptor < 0) {
      result = 1;
      continue;
    }
    while (::ftruncate(file.descriptor, off_t(file.oldLength)) != 0) {
      if (errno != EINTR) {
        result = 1;
        break;
      }
    }
    // The file as it was reaches the disk before its journal goes.
    if (::fsync(file.descriptor) != 0) result = 1;
    ::close(file.descriptor);
  }
  ::close(journal);
  // A journal that could not all be written back stays for whoever looks.
  if (result == 0) ::unlink(path);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--journal") {
    if (jobEnded()) return 0;
    return replayJournal(argv[2]);
  }
  if (argc == 4 && std::string_view(argv[1]) == "--clip") {
    const std::string_view folder = argv[3];
    if (folder != "kept" && folder != "made") return 2;
    // A folder that was there is the one watched; one the job makes is not
    // there yet, and is taken only as a folder under that very name.
    const bool made = folder == "made";
    const int kept = made ? -1 : openFolder(argv[2]);
    if (jobEnded()) {
      if (kept >= 0) ::close(kept);
      return 0;
    }
    const int descriptor = made ? openFolder(argv[2], O_NOFOLLOW) : kept;
    struct stat watched {};
    const bool known = made && descriptor >= 0 && ::fstat(descriptor, &watched) == 0;
    const int result = removeEntries(descriptor, clipPartial);
    // Only an empty folder goes, the one emptied: a clip completed or put
    // there meanwhile stays.
    struct stat now {};
    if (known && ::lstat(argv[2], &now) == 0 && now.st_dev == watched.st_dev && now.st_ino == watched.st_ino)
      ::rmdir(argv[2]);
    return result;
  }
  if (argc != 3) return 2;
  const std::string_view name = withoutLeadingDots(argv[2]);
  if (name.empty()) return 2;
  const int descriptor = openFolder(argv[1]);
  if (jobEnded()) {
    if (descriptor >= 0) ::close(descriptor);
    return 0;
  }
  return removeEntries(descriptor, [name](std::string_view entry) { return madeFrom(entry, name); });
}
