// Preloaded into the move tool by its tests: the answers of a file system
// that keeps no second link to a file and has no rename that refuses to
// replace (FAT, exFAT, many network shares).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

extern "C" {

int link(const char*, const char*) {
  errno = EPERM;
  return -1;
}

int linkat(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return renameat(fromFolder, from, toFolder, to);
}

}  // extern "C"
