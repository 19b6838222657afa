#pragma once
// What tells one state of a regular file's content from another: its size
// and modification time. A file read or sent while it is written to (still
// copied in, appended to, rewritten at the same size) is seen by comparing
// the state taken before with the one after.
#include <cstdint>
#include <optional>
#include <string>

namespace vorlan {

struct ContentState {
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const ContentState& other) const { return size == other.size && modifiedNs == other.modifiedNs; }
  bool operator!=(const ContentState& other) const { return !(*this == other); }
};

// Of an open file; none when it cannot be asked.
std::optional<ContentState> contentStateOf(int descriptor);
// Of the regular file at path; none when there is none or it cannot be asked.
std::optional<ContentState> contentStateOf(const std::string& path);

}  // namespace vorlan
