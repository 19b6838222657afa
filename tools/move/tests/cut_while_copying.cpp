// Preloaded into the move tool by its tests: when the tool first asks the
// kernel to copy bytes, after it has taken the source's size, the source is
// cut to half that size, as another program shortening it would.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

extern "C" {

ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t length, unsigned int flags) {
  using Copy = ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned int);
  static const Copy next = reinterpret_cast<Copy>(dlsym(RTLD_NEXT, "copy_file_range"));
  static bool cut = false;
  if (!cut) {
    cut = true;
    struct stat status {};
    if (::fstat(in, &status) == 0) {
      const std::string path = "/proc/self/fd/" + std::to_string(in);
      if (::truncate(path.c_str(), status.st_size / 2) != 0) ::_exit(99);
    }
  }
  return next(in, inOffset, out, outOffset, length, flags);
}

}  // extern "C"
