#pragma once
// Where the cc_data triplets of a frame's caption packet lie, found by
// walking the packet once for a run of packets laid out alike: a packet of
// the same size whose bytes before its triplets equal the last one's, but
// for the CDP's sequence counter that every frame changes, has its triplets
// in the same place.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorlan::captions {

class TripletLayout {
 public:
  // The triplets in the data part of a frame (size bytes) and their length
  // in bytes; false when it holds no caption packet with a cc_data section.
  // A packet laid out as the last one is answered inline.
  bool find(const uint8_t* buffer, int32_t size, const uint8_t** triplets, size_t* bytes) {
    if (size == size_) {
      uint64_t differ = 0;
      for (int32_t w = 0; w < kLeadWords; ++w) {
        uint64_t word;
        std::memcpy(&word, buffer + 8 * w, 8);
        differ |= (word ^ lead_[w]) & mask_[w];
      }
      if (differ == 0) {
        *triplets = buffer + tripletsAt_;
        *bytes = bytes_;
        return true;
      }
    }
    return walk(buffer, size, triplets, bytes);
  }

 private:
  // Finds the triplets by walking the packet, and remembers where.
  bool walk(const uint8_t* buffer, int32_t size, const uint8_t** triplets, size_t* bytes);

  // The bytes before the triplets that are compared, in words.
  static constexpr int32_t kLeadWords = 4, kLead = 8 * kLeadWords;

  // Remembers where a packet's triplets were found.
  void remember(const uint8_t* buffer, int32_t size, int32_t sequenceAt, int32_t tripletsAt, size_t bytes);

  // The size of the packet the layout holds for; -1 for none.
  int32_t size_ = -1;
  int32_t tripletsAt_ = 0;
  size_t bytes_ = 0;
  // The lead bytes, and which of them count (all before the triplets but
  // the sequence counter).
  uint64_t lead_[kLeadWords] = {}, mask_[kLeadWords] = {};
};

}  // namespace vorlan::captions
