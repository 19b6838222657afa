// One planned caption command, as the encoders make them: a packed
// little-endian record of 50 bytes read and written through memcpy
// accessors, and the CEA-608 byte pair of such a command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vorlan/enginecaptions/packed_field.h"

namespace vorlan::enginecaptions {

enum Cea608CommandType : uint32_t {
  kEndOfCaption = 1,
  kCharacters = 2,
  kCarriageReturn = 3,
  kIndentPreamble = 5,
  kColourPreamble = 6,
  kBackgroundAttribute = 7,
  kMidRowCode = 8,
  kResumeCaptionLoading = 9,
  kBackspace = 10,
  kRollUp = 12,
  kResumeDirectCaptioning = 13,
  kEraseDisplayedMemory = 14,
  kEraseNonDisplayedMemory = 15,
  kTabOffset = 16,
};

// CEA-708 command types (standard 1); kCharacters and kCarriageReturn are
// shared with CEA-608.
enum Cea708CommandType : uint32_t {
  kNoCommand = 4,
  kDefineWindow = 17,
  kDisplayWindows = 18,
  kHideWindows = 19,
  kDeleteWindows = 20,
  kClearWindows = 21,
  kToggleWindows = 22,
  kSetCurrentWindow = 23,
  kSetPenAttributes = 24,
  kSetPenColor = 25,
  kSetPenLocation = 26,
  kSetWindowAttributes = 27,
};

class CaptionCommand {
 public:
  static constexpr size_t kStandard = 0, kChannel = 1, kFrame = 2, kBlockIndex = 10, kType = 14, kParams = 18,
                          kSize = 50;

  CaptionCommand() { bytes_.fill(0); }

  uint8_t standard() const { return bytes_[kStandard]; }
  void setStandard(uint8_t v) { bytes_[kStandard] = v; }
  uint8_t channel() const { return bytes_[kChannel]; }
  void setChannel(uint8_t v) { bytes_[kChannel] = v; }
  int64_t frame() const { return get<int64_t>(kFrame); }
  void setFrame(int64_t v) { put(kFrame, v); }
  uint32_t blockIndex() const { return get<uint32_t>(kBlockIndex); }
  void setBlockIndex(uint32_t v) { put(kBlockIndex, v); }
  uint32_t type() const { return get<uint32_t>(kType); }
  void setType(uint32_t v) { put(kType, v); }

  // Parameters by their offset in the record (18 to 49).
  uint8_t u8(size_t offset) const { return offset >= kParams && offset < kSize ? bytes_[offset] : 0; }
  void setU8(size_t offset, uint8_t v) {
    if (offset >= kParams && offset < kSize) bytes_[offset] = v;
  }
  uint16_t u16(size_t offset) const { return fits(offset, 2) ? get<uint16_t>(offset) : 0; }
  void setU16(size_t offset, uint16_t v) {
    if (fits(offset, 2)) put(offset, v);
  }
  uint32_t u32(size_t offset) const { return fits(offset, 4) ? get<uint32_t>(offset) : 0; }
  void setU32(size_t offset, uint32_t v) {
    if (fits(offset, 4)) put(offset, v);
  }

  const uint8_t* bytes() const { return bytes_.data(); }

 private:
  static bool fits(size_t offset, size_t width) { return offset >= kParams && offset + width <= kSize; }
  template <typename T>
  T get(size_t offset) const {
    return loadField<T>(bytes_.data(), offset);
  }
  template <typename T>
  void put(size_t offset, T value) {
    storeField(bytes_.data(), offset, value);
  }

  std::array<uint8_t, kSize> bytes_;
};

static_assert(sizeof(CaptionCommand) == CaptionCommand::kSize);
static_assert(CaptionCommand::kParams + 32 == CaptionCommand::kSize);

// The CEA-608 pair of a command (standard 0) without parity bits; data
// channel 2 (odd channel) gets 8 added to a control code's first byte.
// Answers 2, or 0 for a type outside the CEA-608 commands, a row past 14 or
// a colour CEA-608 has no code for (the frame then carries the null pair).
int32_t encodeCea608Command(const CaptionCommand& command, uint8_t out[2]);

// The bytes of a command of either standard: the CEA-608 pair (2) or the
// CEA-708 command (1 to 7 bytes; 0 for a type it has no bytes for). out
// holds at least 7 bytes.
int32_t encodeCaptionCommand(const CaptionCommand& command, uint8_t* out);

// Sets bit 7 when the low seven bits hold an even number of ones.
uint8_t withOddParity(uint8_t byte);

}  // namespace vorlan::enginecaptions
