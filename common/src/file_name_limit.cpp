#include "vorlan/common/file_name_limit.h"

namespace vorlan {

std::string cutFileName(std::string_view name, size_t bytes) {
  if (name.size() <= bytes) return std::string(name);
  size_t end = bytes;
  // A continuation byte (10xxxxxx) at the cut belongs to the character
  // before it: that character goes whole.
  const auto continuation = [&](size_t at) { return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80; };
  for (size_t back = 0; back < 3 && end > 0 && continuation(end); ++back) --end;
  if (continuation(end)) end = bytes;  // no character starts near the cut: bytes, not UTF-8
  return std::string(name.substr(0, end));
}

std::string nameAround(std::string_view prefix, std::string_view name, std::string_view suffix) {
  const size_t around = prefix.size() + suffix.size();
  std::string out(prefix);
  out += cutFileName(name, around < kMaxFileNameBytes ? kMaxFileNameBytes - around : 0);
  out += suffix;
  return out;
}

}  // namespace vorlan
