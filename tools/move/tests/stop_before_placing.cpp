// Preloaded into the move tool by its tests: the tool stops itself just
// before it gives a finished hidden copy its own name, so that a test can
// kill it there with SIGKILL, as the server stops a job.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

extern "C" {

int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const Rename next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  if (strstr(from, ".part-") != nullptr) raise(SIGSTOP);
  return next(from, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  using Rename = int (*)(int, const char*, int, const char*, unsigned int);
  static const Rename next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
  if (strstr(from, ".part-") != nullptr) raise(SIGSTOP);
  return next(fromFolder, from, toFolder, to, flags);
}

}  // extern "C"
