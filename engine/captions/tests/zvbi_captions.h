// libzvbi's CEA-608 decoder as a peer: byte pairs fed as line-21 (field 1)
// and line-284 (field 2) sliced data, and the text of its caption pages.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct vbi_decoder;

namespace vorlan::enginecaptions::test {

// A UTF-16 unit (no surrogates in caption text) as UTF-8.
std::string utf8(char16_t unit);

class ZvbiCaptions {
 public:
  ZvbiCaptions();
  ~ZvbiCaptions();
  ZvbiCaptions(const ZvbiCaptions&) = delete;
  ZvbiCaptions& operator=(const ZvbiCaptions&) = delete;

  // One frame's pairs as received (parity included), at 29.97 frames a second.
  void frame(int32_t index, uint16_t field1, uint16_t field2);
  // The rows of caption page 1-8 (CC1-CC4, T1-T4) that hold text, as
  // (row, text without the page's padding column, spaces at both ends cut).
  std::vector<std::pair<int32_t, std::string>> rows(int32_t page) const;

  // The program ratings libzvbi reported (current and future programme
  // information events), in order: authority (1 MPA, 2 U.S. TV, 3 Canadian
  // English, 4 Canadian French), rating id and, for U.S. TV, its D L S V
  // bits (8 4 2 1).
  struct Rating {
    int32_t authority, id, dlsv;
    bool future;
  };
  const std::vector<Rating>& ratings() const { return ratings_; }

 private:
  friend struct ZvbiEvents;

  vbi_decoder* decoder_;
  std::vector<Rating> ratings_;
};

}  // namespace vorlan::enginecaptions::test
