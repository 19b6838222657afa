// Preloaded into the move tool by its tests: the tool stops itself when it
// first asks the kernel to copy bytes, after it has taken the source's size,
// so that a test can write to the source in the middle of the copy.
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>

extern "C" {

ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t length, unsigned int flags) {
  using Copy = ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned int);
  static const Copy next = reinterpret_cast<Copy>(dlsym(RTLD_NEXT, "copy_file_range"));
  static bool stopped = false;
  if (!stopped) {
    stopped = true;
    raise(SIGSTOP);
  }
  return next(in, inOffset, out, outOffset, length, flags);
}

}  // extern "C"
