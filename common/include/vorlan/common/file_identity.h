#pragma once
// The device and inode of an open file, as a caller that checked the file
// knows them (0, 0: not known).
#include <cstdint>

namespace vorlan {

struct FileIdentity {
  uint64_t device = 0, inode = 0;
  bool known() const { return inode != 0; }
};

}  // namespace vorlan
