// The CEA-708 bytes of each planned command, from the command record's
// parameters.
#include <gtest/gtest.h>

#include <vector>

#include "vorlan/enginecaptions/caption_command.h"
#include "vorlan/enginecaptions/planned_command.h"

namespace {

using namespace vorlan::enginecaptions;
using Bytes = std::vector<uint8_t>;

CaptionCommand command(uint32_t type, std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
  CaptionCommand c;
  c.setStandard(1);
  c.setChannel(1);
  c.setType(type);
  for (auto [offset, value] : bytes) c.setU8(offset, value);
  return c;
}

Bytes encoded(const CaptionCommand& c) {
  uint8_t out[8] = {};
  const int32_t n = encodeCaptionCommand(c, out);
  return Bytes(out, out + n);
}

TEST(CEA708CommandBytes, EachTypeFromItsParameters) {
  CaptionCommand colour = command(kSetPenColor, {{22, 0}, {27, 3}});
  colour.setU32(18, 0xFFFFFF00);  // yellow: 0x3C
  colour.setU32(23, 0xFF0000FF);  // blue: 0x03
  colour.setU32(28, 0x00404040);  // 0x15
  CaptionCommand character = command(kCharacters, {});
  character.setU16(18, u'\u2122');
  CaptionCommand wide = command(kCharacters, {});
  wide.setU16(18, u'\u4E2D');
  struct Case {
    const char* what;
    CaptionCommand command;
    Bytes bytes;
  } cases[] = {
      {"define window", command(kDefineWindow, {{18, 2}, {19, 0}, {20, 1}, {21, 1}, {22, 3}, {23, 20}, {24, 1}, {25, 1},
                                                 {26, 7}, {27, 80}, {28, 50}, {29, 2}, {30, 1}}),
       {0x9A, 0x38, 0xD0, 0x32, 0x72, 0x13, 0x11}},
      {"display windows", command(kDisplayWindows, {{18, 1}, {25, 1}}), {0x89, 0x81}},
      {"hide windows", command(kHideWindows, {{19, 1}}), {0x8A, 0x02}},
      {"delete windows", command(kDeleteWindows, {{20, 9}}), {0x8C, 0x04}},
      {"clear windows", command(kClearWindows, {{18, 1}, {19, 1}, {20, 1}, {21, 1}, {22, 1}, {23, 1}, {24, 1}, {25, 1}}),
       {0x88, 0xFF}},
      {"toggle windows", command(kToggleWindows, {{21, 1}}), {0x8B, 0x08}},
      {"current window", command(kSetCurrentWindow, {{18, 5}}), {0x85}},
      {"pen attributes", command(kSetPenAttributes, {{18, 1}, {19, 1}, {20, 0}, {21, 0}, {22, 0}, {23, 1}, {24, 1}}),
       {0x90, 0x05, 0xC0}},
      {"pen colour, reduced to 6-bit colours", colour, {0x91, 0x3C, 0xC3, 0x15}},
      {"pen location: column at 18, row at 19", command(kSetPenLocation, {{18, 12}, {19, 3}}), {0x92, 0x03, 0x0C}},
      {"window attributes without their display effect",
       command(kSetWindowAttributes,
               {{18, 0}, {19, 3}, {20, 0}, {21, 0}, {22, 2}, {23, 3}, {24, 0}, {25, 0}, {26, 1}, {27, 2}, {28, 5}}),
       {0x97, 0xC0, 0x00, 0x0E, 0x00}},
      {"carriage return", command(kCarriageReturn, {}), {0x0D}},
      {"a G2 character as EXT1", character, {0x10, 0x39}},
      {"P16, high byte first", wide, {0x18, 0x4E, 0x2D}},
      {"no command", command(kNoCommand, {}), {}},
      {"a type outside the tables", command(99, {}), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoded(c.command), c.bytes) << c.what;
    // Planned, a command keeps those bytes with its service, type and block.
    CaptionCommand record = c.command;
    record.setChannel(63);
    record.setBlockIndex(70000);
    const PlannedCommand planned = planCommand(record);
    EXPECT_EQ(Bytes(planned.bytes, planned.bytes + planned.size), c.bytes) << c.what;
    EXPECT_EQ(planned.service, 63) << c.what;
    EXPECT_EQ(planned.type, record.type()) << c.what;
    EXPECT_EQ(planned.blockIndex, 70000u) << c.what;
  }
  // CEA-608 commands keep their pairs; other standards have no bytes.
  CaptionCommand eoc;
  eoc.setType(kEndOfCaption);
  EXPECT_EQ(encoded(eoc), (Bytes{0x14, 0x2F}));
  eoc.setStandard(2);
  EXPECT_EQ(encoded(eoc), Bytes{});
}

}  // namespace
