// vorlan_partial_reaper <folder> <name>: removes what a writing process
// left in folder if that process dies before its job ends. The engine starts
// one for each temporary target, in a session of its own (a kill of the
// tool's process group does not reach it), holding the other end of its
// standard input. One byte on standard input means the job ended and put its
// file in place or away: nothing to do. The end of the input without that
// byte means the process is gone, SIGKILL included: every entry of folder
// whose name, leading dots aside, is name or starts with name and a dot is
// removed (the temporary target and the writers' own partial files of it).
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  char byte = 0;
  ssize_t n;
  do n = ::read(0, &byte, 1);
  while (n < 0 && errno == EINTR);
  if (n == 1) return 0;
  const std::string_view name = withoutLeadingDots(argv[2]);
  if (name.empty()) return 2;
  DIR* folder = ::opendir(argv[1]);
  if (folder == nullptr) return 1;
  const int descriptor = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    if (madeFrom(entry->d_name, name)) ::unlinkat(descriptor, entry->d_name, 0);
  }
  ::closedir(folder);
  return 0;
}
