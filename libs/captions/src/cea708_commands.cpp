#include "vorlan/captions/cea708_commands.h"

#include <cstring>

#include "cea708_extended_characters.h"

namespace vorlan::captions::cea708 {
namespace {

constexpr uint8_t kExt1 = 0x10, kP16 = 0x18, kCarriageReturn = 0x0D, kMusicNoteCode = 0x7F;
constexpr uint8_t kSetCurrentWindow = 0x80, kSetPenAttributes = 0x90, kSetPenColor = 0x91, kSetPenLocation = 0x92,
                  kSetWindowAttributes = 0x97, kDefineWindow = 0x98;
constexpr char16_t kMusicNote = u'\u266A';
constexpr uint8_t kExtendedHeader = 7;

uint8_t low(uint8_t value, int count) { return static_cast<uint8_t>(value & ((1 << count) - 1)); }

}  // namespace

int32_t writeCharacter(char16_t c, uint8_t* out) {
  if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) {
    out[0] = static_cast<uint8_t>(c);
    return 1;
  }
  if (c == kMusicNote) {
    out[0] = kMusicNoteCode;
    return 1;
  }
  for (const ExtendedCharacter& entry : kExtendedCharacters) {
    if (entry.written && entry.character == c) {
      out[0] = kExt1;
      out[1] = entry.code;
      return 2;
    }
  }
  out[0] = kP16;
  out[1] = static_cast<uint8_t>(c >> 8);
  out[2] = static_cast<uint8_t>(c & 0xFF);
  return 3;
}

int32_t writeCarriageReturn(uint8_t* out) {
  out[0] = kCarriageReturn;
  return 1;
}

int32_t writeWindowsCommand(WindowsCommand command, uint8_t windows, uint8_t* out) {
  out[0] = static_cast<uint8_t>(command);
  out[1] = windows;
  return 2;
}

int32_t writeSetCurrentWindow(uint8_t window, uint8_t* out) {
  out[0] = static_cast<uint8_t>(kSetCurrentWindow + low(window, 3));
  return 1;
}

int32_t writeDefineWindow(const WindowDefinition& d, uint8_t* out) {
  out[0] = static_cast<uint8_t>(kDefineWindow + low(d.window, 3));
  out[1] = static_cast<uint8_t>(low(d.visible, 1) << 5 | low(d.rowLock, 1) << 4 | low(d.columnLock, 1) << 3 |
                                low(d.priority, 3));
  out[2] = static_cast<uint8_t>(low(d.relative, 1) << 7 | low(d.anchorVertical, 7));
  out[3] = d.anchorHorizontal;
  out[4] = static_cast<uint8_t>(low(d.anchorPoint, 4) << 4 | low(static_cast<uint8_t>(d.rowCount - 1), 4));
  out[5] = low(static_cast<uint8_t>(d.columnCount - 1), 6);
  out[6] = static_cast<uint8_t>(low(d.windowStyle, 3) << 3 | low(d.penStyle, 3));
  return 7;
}

int32_t writeWindowAttributes(const WindowAttributes& a, uint8_t* out) {
  out[0] = kSetWindowAttributes;
  out[1] = static_cast<uint8_t>(low(a.fillOpacity, 2) << 6 | low(a.fill, 6));
  out[2] = static_cast<uint8_t>(low(a.borderType, 2) << 6 | low(a.border, 6));
  out[3] = static_cast<uint8_t>(low(a.wordWrap, 1) << 6 | low(a.printDirection, 2) << 4 |
                                low(a.scrollDirection, 2) << 2 | low(a.justify, 2));
  out[4] = static_cast<uint8_t>(low(a.effectSpeed, 4) << 4 | low(a.effectDirection, 2) << 2 | low(a.displayEffect, 2));
  return 5;
}

int32_t writePenAttributes(const PenAttributes& a, uint8_t* out) {
  out[0] = kSetPenAttributes;
  out[1] = static_cast<uint8_t>(low(a.textTag, 4) << 4 | low(a.offset, 2) << 2 | low(a.size, 2));
  out[2] = static_cast<uint8_t>(low(a.italics, 1) << 7 | low(a.underline, 1) << 6 | low(a.edgeType, 3) << 3 |
                                low(a.fontStyle, 3));
  return 3;
}

int32_t writePenColor(uint8_t foreground, uint8_t foregroundOpacity, uint8_t background, uint8_t backgroundOpacity,
                      uint8_t edge, uint8_t* out) {
  out[0] = kSetPenColor;
  out[1] = static_cast<uint8_t>(low(foregroundOpacity, 2) << 6 | low(foreground, 6));
  out[2] = static_cast<uint8_t>(low(backgroundOpacity, 2) << 6 | low(background, 6));
  out[3] = low(edge, 6);
  return 4;
}

int32_t writePenLocation(uint8_t row, uint8_t column, uint8_t* out) {
  out[0] = kSetPenLocation;
  out[1] = low(row, 4);
  out[2] = low(column, 6);
  return 3;
}

int32_t buildServiceBlock(const uint8_t* bytes, int32_t size, uint8_t service, uint8_t* out) {
  if (service < 1 || service > 63 || size < 1 || size > kMaxServiceBlockData) return 0;
  int32_t n = 0;
  // Services 1 to 6 are named in the header itself; 7 there means the
  // service number follows (7 to 63).
  if (service < 7) {
    out[n++] = static_cast<uint8_t>(service << 5 | size);
  } else {
    out[n++] = static_cast<uint8_t>(kExtendedHeader << 5 | size);
    out[n++] = service;
  }
  std::memcpy(out + n, bytes, static_cast<size_t>(size));
  n += size;
  if (n % 2 == 0) out[n++] = 0;
  return n;
}

}  // namespace vorlan::captions::cea708
