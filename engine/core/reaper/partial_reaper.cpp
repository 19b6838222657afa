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
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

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

template <typename Match>
int removeEntries(const char* path, Match match) {
  DIR* folder = ::opendir(path);
  if (folder == nullptr) return 1;
  const int descriptor = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    if (match(std::string_view(entry->d_name))) ::unlinkat(descriptor, entry->d_name, 0);
  }
  ::closedir(folder);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--clip") {
    const std::string_view folder = argv[3];
    if (folder != "kept" && folder != "made") return 2;
    if (jobEnded()) return 0;
    const int result = removeEntries(argv[2], clipPartial);
    // Only an empty folder goes: a clip completed or put there meanwhile stays.
    if (folder == "made") ::rmdir(argv[2]);
    return result;
  }
  if (argc != 3) return 2;
  if (jobEnded()) return 0;
  const std::string_view name = withoutLeadingDots(argv[2]);
  if (name.empty()) return 2;
  return removeEntries(argv[1], [name](std::string_view entry) { return madeFrom(entry, name); });
}
