#include "vorlan/mxf/ul.h"

#include <cstdio>
#include <cstring>

namespace vorlan::mxf {

UL UL::fromBytes(const uint8_t* data) {
  UL ul;
  std::memcpy(ul.bytes.data(), data, ul.bytes.size());
  return ul;
}

std::string UL::toString() const {
  std::string text;
  char part[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(part, sizeof part, i ? ".%02x" : "%02x", bytes[i]);
    text += part;
  }
  return text;
}

bool isSmpteLabel(const UL& ul) {
  return ul[0] == 0x06 && ul[1] == 0x0E && ul[2] == 0x2B && ul[3] == 0x34;
}

bool equalIgnoringVersion(const UL& a, const UL& b) {
  for (size_t i = 0; i < a.bytes.size(); ++i)
    if (i != 7 && a[i] != b[i]) return false;
  return true;
}

}  // namespace vorlan::mxf
