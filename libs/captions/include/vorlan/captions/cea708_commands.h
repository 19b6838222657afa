// The bytes of CEA-708 caption commands and of the service blocks that carry
// them: the one command writer of the engine's re-encoding and the caption
// encoder plug-in. Every writer fills out (which must hold the count it
// returns) and answers the number of bytes written.
#pragma once

#include <cstdint>

namespace vorlan::captions::cea708 {

// The longest command (DefineWindow) and the largest service block data.
inline constexpr int32_t kMaxCommandSize = 7;
inline constexpr int32_t kMaxServiceBlockData = 31;
// A service block's header, data and filler: at most 2 + 31 + 1 bytes.
inline constexpr int32_t kMaxServiceBlockSize = 34;

// One character: G0 and G1 as one byte, the music note as 0x7F, the G2
// characters the parser knows as EXT1 and their code, everything else as
// P16 with the high byte first (3 bytes).
int32_t writeCharacter(char16_t character, uint8_t* out);
int32_t writeCarriageReturn(uint8_t* out);

// The window commands that take a bitmap (bit i for window i).
enum class WindowsCommand : uint8_t { Clear = 0x88, Display = 0x89, Hide = 0x8A, Toggle = 0x8B, Delete = 0x8C };
int32_t writeWindowsCommand(WindowsCommand command, uint8_t windows, uint8_t* out);
int32_t writeSetCurrentWindow(uint8_t window, uint8_t* out);

// DefineWindow; rowCount and columnCount are counts (1 or more), written
// minus one. Every field is cut to its bit width.
struct WindowDefinition {
  uint8_t window, priority, columnLock, rowLock, visible, relative, anchorVertical, anchorHorizontal, anchorPoint,
      rowCount, columnCount, windowStyle, penStyle;
};
int32_t writeDefineWindow(const WindowDefinition& definition, uint8_t* out);

// SetWindowAttributes; colours are 6-bit CEA-708 colours.
struct WindowAttributes {
  uint8_t fill, fillOpacity, border, borderType, justify, scrollDirection, printDirection, wordWrap, displayEffect,
      effectDirection, effectSpeed;
};
int32_t writeWindowAttributes(const WindowAttributes& attributes, uint8_t* out);

// SetPenAttributes, SetPenColor (6-bit colours, 2-bit opacities) and
// SetPenLocation.
struct PenAttributes {
  uint8_t size, offset, textTag, fontStyle, edgeType, underline, italics;
};
int32_t writePenAttributes(const PenAttributes& attributes, uint8_t* out);
int32_t writePenColor(uint8_t foreground, uint8_t foregroundOpacity, uint8_t background, uint8_t backgroundOpacity,
                      uint8_t edge, uint8_t* out);
int32_t writePenLocation(uint8_t row, uint8_t column, uint8_t* out);

// The service block for size (1 to 31) bytes of one service (1 to 63):
// services 1-6 with the standard header, 7-63 with the extended one, then a
// zero byte when needed to make the length odd, so that the block and a
// packet header fill whole triplets. 0 when service or size is out of range.
int32_t buildServiceBlock(const uint8_t* bytes, int32_t size, uint8_t service, uint8_t* out);

}  // namespace vorlan::captions::cea708
