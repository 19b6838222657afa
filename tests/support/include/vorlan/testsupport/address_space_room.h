#pragma once
// A limit on this process's address space for the life of a scope: what it
// maps now and `room` bytes more, so that an allocation past that fails
// (std::bad_alloc, or a null from malloc). The old limit comes back at the
// end of the scope. Meant for a child process of a test.
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace vorlan::test {

class AddressSpaceRoom {
 public:
  explicit AddressSpaceRoom(rlim_t room) {
    getrlimit(RLIMIT_AS, &saved_);
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limited = saved_;
    limited.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + room;
    set_ = pages > 0 && setrlimit(RLIMIT_AS, &limited) == 0;
  }
  ~AddressSpaceRoom() { setrlimit(RLIMIT_AS, &saved_); }
  AddressSpaceRoom(const AddressSpaceRoom&) = delete;
  AddressSpaceRoom& operator=(const AddressSpaceRoom&) = delete;

  // Whether the limit is in force.
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

}  // namespace vorlan::test
