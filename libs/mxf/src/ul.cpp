#include "vorlan/mxf/ul.h"

#include <cstdio>
#include <cstring>

namespace vorlan::mxf {

std::string UL::toString() const {
  std::string text;
  char part[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(part, sizeof part, i ? ".%02x" : "%02x", bytes[i]);
    text += part;
  }
  return text;
}

bool equalIgnoringVersion(const UL& a, const UL& b) {
  for (size_t i = 0; i < a.bytes.size(); ++i)
    if (i != 7 && a[i] != b[i]) return false;
  return true;
}

}  // namespace vorlan::mxf
