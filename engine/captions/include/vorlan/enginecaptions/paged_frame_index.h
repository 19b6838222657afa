// One int32 value per frame (-1 until set), kept in pages of 4096 frames
// made on first use: frames near each other share a page, a lookup is two
// array reads, and a walk in frame order reads the pages in turn.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorlan::enginecaptions {

class PagedFrameIndex {
 public:
  // The frame's value; null when its page is not made yet and make is
  // false. The value stays where it is until clear.
  int32_t* at(uint32_t frame, bool make) {
    const size_t page = frame >> kPageBits;
    if (page >= pages_.size()) {
      if (!make) return nullptr;
      pages_.resize(page + 1);
    }
    if (!pages_[page]) {
      if (!make) return nullptr;
      pages_[page] = std::make_unique<Page>();
      pages_[page]->fill(-1);
    }
    return &(*pages_[page])[frame & (kPageSize - 1)];
  }
  void clear() { pages_.clear(); }

  // visit(frame, value) for every frame whose value is set, ascending.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    for (size_t page = 0; page < pages_.size(); ++page) {
      if (!pages_[page]) continue;
      const Page& values = *pages_[page];
      for (uint32_t i = 0; i < kPageSize; ++i)
        if (values[i] >= 0) visit(static_cast<uint32_t>(page << kPageBits) | i, values[i]);
    }
  }

 private:
  static constexpr uint32_t kPageBits = 12, kPageSize = 1u << kPageBits;
  using Page = std::array<int32_t, kPageSize>;
  std::vector<std::unique_ptr<Page>> pages_;
};

}  // namespace vorlan::enginecaptions
