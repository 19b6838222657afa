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
  // The frame's value, or null when none is set.
  const int32_t* find(uint32_t frame) const {
    const size_t page = frame >> kPageBits;
    if (page >= pages_.size() || !pages_[page]) return nullptr;
    const int32_t* value = &(*pages_[page])[frame & (kPageSize - 1)];
    return *value >= 0 ? value : nullptr;
  }
  void clear() { pages_.clear(); }

  // The first frame from frame on whose value is set, with its value;
  // false when there is none.
  bool next(uint32_t& frame, int32_t& value) const {
    for (size_t page = frame >> kPageBits; page < pages_.size(); ++page) {
      if (pages_[page]) {
        const Page& values = *pages_[page];
        const uint32_t first = page == (frame >> kPageBits) ? frame & (kPageSize - 1) : 0;
        for (uint32_t i = first; i < kPageSize; ++i) {
          if (values[i] >= 0) {
            frame = static_cast<uint32_t>(page << kPageBits) | i;
            value = values[i];
            return true;
          }
        }
      }
    }
    return false;
  }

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
