/*
 * Turns one caption command record into its bytes at out and answers their count.
 * encodeCaptionCommand picks the encoder by the record's standard; the CEA-708 one reads
 * parameters at fixed offsets and hands them to the matching write function. A type or standard it
 * doesn't handle gives 0.
 */
#include "trv/glue/captions.h"
#include "vorlan/captions/cea708_commands.h"
#include "vorlan/enginecaptions/caption_command.h"

namespace vorlan::enginecaptions {
namespace {

namespace c708 = captions::cea708;

struct WindowsCode {
  uint32_t type;
  c708::WindowsCommand command;
};
constexpr WindowsCode kWindowsCodes[] = {{kDisplayWindows, c708::WindowsCommand::Display},
                                         {kHideWindows, c708::WindowsCommand::Hide},
                                         {kDeleteWindows, c708::WindowsCommand::Delete},
                                         {kClearWindows, c708::WindowsCommand::Clear},
                                         {kToggleWindows, c708::WindowsCommand::Toggle}};

// Packs eight parameter bytes into a window bitmap, byte i to bit i, with any nonzero value
// counting as set: bytes 0 and 3 nonzero give 0x09.
uint8_t windowFlags(const CaptionCommand& command) {
  uint8_t flags = 0;
  for (int i = 0; i < 8; ++i)
    if (command.u8(CaptionCommand::kParams + static_cast<size_t>(i)) != 0) flags = static_cast<uint8_t>(flags | 1 << i);
  return flags;
}

int32_t encodeCea708Command(const CaptionCommand& c, uint8_t* out) {
  // Characters are most of the commands.
  if (c.type() == kCharacters) return c708::writeCharacter(c.u16(18), out);
  for (const WindowsCode& code : kWindowsCodes)
    if (code.type == c.type()) return c708::writeWindowsCommand(code.command, windowFlags(c), out);
  switch (c.type()) {
    case kCarriageReturn: return c708::writeCarriageReturn(out);
    case kNoCommand: return 0;
    case kDefineWindow:
      // The values follow the writer's order, not the record's: the row and column counts at 22
      // and 23 go in after the anchor point at 26.
      return c708::writeDefineWindow({c.u8(18), c.u8(19), c.u8(20), c.u8(21), c.u8(24), c.u8(25), c.u8(27), c.u8(28),
                                      c.u8(26), c.u8(22), c.u8(23), c.u8(29), c.u8(30)},
                                     out);
    case kSetCurrentWindow: return c708::writeSetCurrentWindow(c.u8(18), out);
    case kSetPenAttributes:
      return c708::writePenAttributes({c.u8(18), c.u8(19), c.u8(20), c.u8(21), c.u8(22), c.u8(23), c.u8(24)}, out);
    // The first two colours take four bytes each with their opacity right behind, at 22 and 27;
    // the third, at 28, has none.
    case kSetPenColor:
      return c708::writePenColor(trv::argbToCea708Color(c.u32(18)), c.u8(22), trv::argbToCea708Color(c.u32(23)),
                                 c.u8(27), trv::argbToCea708Color(c.u32(28)), out);
    // The row, at 19, goes in ahead of the column, at 18.
    case kSetPenLocation: return c708::writePenLocation(c.u8(19), c.u8(18), out);
    case kSetWindowAttributes:
      // Sent without a display effect.
      return c708::writeWindowAttributes(
          {c.u8(18), c.u8(19), c.u8(20), c.u8(21), c.u8(22), c.u8(23), c.u8(24), c.u8(25), 0, 0, 0}, out);
    default: return 0;
  }
}

}  // namespace

int32_t encodeCaptionCommand(const CaptionCommand& command, uint8_t* out) {
  if (command.standard() == 1) return encodeCea708Command(command, out);
  return command.standard() == 0 ? encodeCea608Command(command, out) : 0;
}

}  // namespace vorlan::enginecaptions
