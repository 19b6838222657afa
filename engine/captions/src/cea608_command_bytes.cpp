#include <bit>
#include <iterator>

#include "trv/glue/captions.h"
#include "vorlan/enginecaptions/caption_command.h"

namespace vorlan::enginecaptions {
namespace {

struct ColourCode {
  uint32_t argb;
  uint8_t offset;
};
constexpr ColourCode kColours[] = {{0xFFFFFFFF, 0x00}, {0xFF00FF00, 0x02}, {0xFF0000FF, 0x04}, {0xFF00FFFF, 0x06},
                                   {0xFFFF0000, 0x08}, {0xFFFFFF00, 0x0A}, {0xFFFF00FF, 0x0C}};
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint8_t kBlackOffset = 0x0E;

bool colourOffset(uint32_t argb, bool blackToo, uint8_t* offset) {
  for (const ColourCode& c : kColours) {
    if (c.argb == argb) {
      *offset = c.offset;
      return true;
    }
  }
  if (blackToo && argb == kBlack) {
    *offset = kBlackOffset;
    return true;
  }
  return false;
}

// A preamble address code's first byte and its row bit (0x20 for the lower
// row of a byte's pair of rows).
bool preambleRow(uint8_t row, uint8_t* first, uint8_t* rowBit) {
  if (row > 14) return false;
  if (row <= 3) *first = static_cast<uint8_t>(0x11 + row / 2);
  else if (row <= 9) *first = static_cast<uint8_t>(0x13 + row / 2);
  else if (row == 10) *first = 0x10;
  else *first = static_cast<uint8_t>(0x13 + (row - 11) / 2);
  *rowBit = (row <= 9 ? row % 2 == 1 : row >= 11 && (row - 1) % 2 == 1) ? 0x20 : 0x00;
  return true;
}

// A character's own code: a basic code that reads back as itself.
bool ownCode(char16_t c) {
  if (c < 0x20 || c > 0x7F) return false;
  char16_t mapped = 0;
  return !trv::cea608ToUnicode(static_cast<uint8_t>(c), &mapped) || mapped == c;
}

int32_t encodeCharacters(const CaptionCommand& command, uint8_t channelBit, uint8_t out[2]) {
  out[0] = out[1] = 0;
  const char16_t first = command.u16(18), second = command.u16(20);
  uint8_t m = 0;
  if (ownCode(first)) {
    out[0] = static_cast<uint8_t>(first);
  } else if (trv::unicodeToCea608(first, &m) && m < 0xD0) {
    if (m < 0x80) {
      out[0] = m;
    } else {
      // Special and extended characters take the whole pair.
      static constexpr struct {
        uint8_t low, first, minus;
      } kSets[] = {{0x80, 0x11, 0x50}, {0x90, 0x12, 0x70}, {0xB0, 0x13, 0x90}};
      for (size_t i = std::size(kSets); i-- > 0;) {
        if (m >= kSets[i].low) {
          out[0] = static_cast<uint8_t>(kSets[i].first + channelBit);
          out[1] = static_cast<uint8_t>(m - kSets[i].minus);
          return 2;
        }
      }
    }
  }
  if (ownCode(second)) out[1] = static_cast<uint8_t>(second);
  else if (trv::unicodeToCea608(second, &m) && m < 0x80) out[1] = m;
  return 2;
}

// Commands without parameters.
struct FixedControl {
  uint32_t type;
  uint8_t first, second;
};
constexpr FixedControl kFixedControls[] = {
    {kEndOfCaption, 0x14, 0x2F},         {kCarriageReturn, 0x14, 0x2D},         {kResumeCaptionLoading, 0x14, 0x20},
    {kBackspace, 0x14, 0x21},            {kResumeDirectCaptioning, 0x14, 0x29}, {kEraseDisplayedMemory, 0x14, 0x2C},
    {kEraseNonDisplayedMemory, 0x14, 0x2E}};

}  // namespace

uint8_t withOddParity(uint8_t byte) {
  return std::popcount(static_cast<unsigned>(byte & 0x7F)) % 2 == 0 ? static_cast<uint8_t>(byte | 0x80) : byte;
}

int32_t encodeCea608Command(const CaptionCommand& command, uint8_t out[2]) {
  const uint8_t ch = (command.channel() & 1) != 0 ? 8 : 0;
  auto pair = [&](uint8_t a, uint8_t b) {
    out[0] = static_cast<uint8_t>(a + ch);
    out[1] = b;
    return 2;
  };
  for (const FixedControl& fixed : kFixedControls) {
    if (fixed.type == command.type()) return pair(fixed.first, fixed.second);
  }
  uint8_t first = 0, rowBit = 0, offset = 0;
  switch (command.type()) {
    case kCharacters: return encodeCharacters(command, ch, out);
    case kIndentPreamble:
      if (!preambleRow(command.u8(18), &first, &rowBit) || command.u8(19) > 28) return 0;
      return pair(first, static_cast<uint8_t>(0x50 + command.u8(19) / 2 + rowBit + (command.u8(20) != 0 ? 1 : 0)));
    case kColourPreamble:
      if (!preambleRow(command.u8(18), &first, &rowBit)) return 0;
      if (command.u8(19) != 0) offset = 0x0E;
      else if (!colourOffset(command.u32(21), false, &offset)) return 0;
      return pair(first, static_cast<uint8_t>(0x40 + rowBit + offset + (command.u8(20) != 0 ? 1 : 0)));
    case kBackgroundAttribute:
      if ((command.u32(18) >> 24) == 0) return pair(0x17, 0x2D);
      if (!colourOffset(command.u32(18), true, &offset)) return 0;
      return pair(0x10, static_cast<uint8_t>(0x20 + offset));
    case kMidRowCode:
      if (command.u32(20) == kBlack) return pair(0x17, 0x2E);
      if (command.u8(18) != 0) offset = 0x0E;
      else if (!colourOffset(command.u32(20), false, &offset)) return 0;
      return pair(0x11, static_cast<uint8_t>(0x20 + offset + (command.u8(19) != 0 ? 1 : 0)));
    case kRollUp:
      if (command.u8(18) < 2 || command.u8(18) > 4) return 0;
      return pair(0x14, static_cast<uint8_t>(0x23 + command.u8(18)));
    case kTabOffset:
      if (command.u8(18) < 1 || command.u8(18) > 3) return 0;
      return pair(0x17, static_cast<uint8_t>(0x20 + command.u8(18)));
    default: return 0;
  }
}

}  // namespace vorlan::enginecaptions
