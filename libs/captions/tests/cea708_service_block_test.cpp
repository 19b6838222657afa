#include "vorlan/captions/cea708_service_block.h"

#include <gtest/gtest.h>

#include <vector>

#include "recording_cea708.h"

namespace {

using vorlan::captions::cea708::parseCEA708ServiceBlock;
using vorlan::captions::test::CallLog;
using vorlan::captions::test::RecordingCea708;

struct Case {
  const char* what;
  std::vector<uint8_t> block;
  const char* calls;
};

std::string parse(const std::vector<uint8_t>& block) {
  CallLog log;
  RecordingCea708 processor(log);
  // A copy of exactly the block's size, so reading past it trips the sanitizer.
  std::vector<uint8_t> data(block);
  parseCEA708ServiceBlock(data.data(), static_cast<int32_t>(data.size()), &processor);
  return log.joined();
}

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(parse(c.block), c.calls) << c.what;
}

TEST(CEA708ServiceBlock, DecodesTheC0AndG0Codes) {
  expectCases({
      {"codes without a function", {0x00, 0x01, 0x02, 0x04, 0x05, 0x06, 0x07, 0x09}, ""},
      {"ETX, BS, FF, CR, HCR", {0x03, 0x08, 0x0C, 0x0D, 0x0E}, "ETX BS FF CR HCR"},
      {"0x0A, 0x0B and 0x0F pass as characters", {0x0A, 0x0B, 0x0F}, "char(000A) char(000B) char(000F)"},
      {"two-byte C0 codes skip one parameter", {0x11, 0x41, 0x17, 0x41, 0x42}, "char(0042)"},
      {"three-byte C0 codes skip two parameters", {0x19, 0x41, 0x41, 0x1F, 0x41, 0x41, 0x42}, "char(0042)"},
      {"P16 high byte first", {0x18, 0x00, 0x41, 0x18, 0x41, 0x00}, "char(0041) char(4100)"},
      {"G0 characters", {0x20, 0x41, 0x7E}, "char(0020) char(0041) char(007E)"},
      {"0x7F is the music note", {0x7F}, "char(266A)"},
      {"G1 characters", {0xA0, 0xE9, 0xFF}, "char(00A0) char(00E9) char(00FF)"},
  });
}

TEST(CEA708ServiceBlock, DecodesTheC1CommandsAndTheirParameters) {
  expectCases({
      {"current window", {0x80, 0x87}, "CW(0) CW(7)"},
      {"window bitmaps", {0x88, 0x01, 0x89, 0x02, 0x8A, 0x04, 0x8B, 0x08, 0x8C, 0xFF},
       "CLW(1) DSW(2) HDW(4) TGW(8) DLW(255)"},
      {"delay in tenths of a second", {0x8D, 0x0F}, "DLY(1.50)"},
      {"delay cancel and reset", {0x8E, 0x8F}, "DLC RST"},
      {"pen attributes", {0x90, 0xA9, 0xAB}, "SPA(1,2,10,3,5,0,1)"},
      {"pen colour", {0x91, 0x6A, 0xD5, 0xFF}, "SPC(42,1,21,3,63)"},
      {"pen location keeps 4 row bits and 6 column bits", {0x92, 0xFE, 0xFF}, "SPL(14,63)"},
      {"0x93 to 0x96 pass as characters", {0x93, 0x96}, "char(0093) char(0096)"},
      {"window attributes; the third border type bit is not passed", {0x97, 0x85, 0x7F, 0xED, 0x99},
       "SWA(5,2,63,1,1,3,2,1,1,2,9)"},
      {"define window 2", {0x9A, 0x2D, 0xCA, 0xC8, 0x83, 0xDF, 0x14}, "DF(2,5,1,0,1,8,74,200,1,31,3,4,2)"},
      {"define window 0 and its text", {0x98, 0x38, 0x00, 0x00, 0x00, 0x1F, 0x11, 0x48, 0x49},
       "DF(0,0,1,1,1,0,0,0,0,31,0,1,2) char(0048) char(0049)"},
  });
}

TEST(CEA708ServiceBlock, DecodesTheExtendedCodes) {
  expectCases({
      {"C2 codes of one, two, three and four bytes",
       {0x10, 0x00, 0x10, 0x08, 0x41, 0x10, 0x10, 0x41, 0x41, 0x10, 0x18, 0x41, 0x41, 0x41, 0x42}, "char(0042)"},
      {"transparent and non-breaking transparent space", {0x10, 0x20, 0x10, 0x21}, "tchar(0020) tchar(0020)"},
      {"G2 characters in Unicode",
       {0x10, 0x25, 0x10, 0x2A, 0x10, 0x2C, 0x10, 0x35, 0x10, 0x39, 0x10, 0x3A, 0x10, 0x3C, 0x10, 0x3F},
       "char(2026) char(0160) char(0152) char(2022) char(2122) char(0161) char(0153) char(0178)"},
      {"curly quotes become plain", {0x10, 0x31, 0x10, 0x32, 0x10, 0x33, 0x10, 0x34},
       "char(0027) char(0027) char(0022) char(0022)"},
      {"a code not in the map", {0x10, 0x30, 0x10, 0xA0, 0x10, 0x7F}, "char(005F) char(005F) char(005F)"},
      {"C3 codes of five and six bytes", {0x10, 0x80, 1, 2, 3, 4, 0x10, 0x88, 1, 2, 3, 4, 5, 0x42}, "char(0042)"},
      {"variable-length C3 codes take one byte", {0x10, 0x90, 0x42}, "char(005F) char(0042)"},
  });
}

TEST(CEA708ServiceBlock, StopsAtTheEndOfTheBlock) {
  expectCases({
      {"an empty block", {}, ""},
      {"define window short of its parameters", {0x41, 0x98, 0x01, 0x02}, "char(0041)"},
      {"pen colour short by one", {0x91, 0x00, 0x00}, ""},
      {"P16 short by one", {0x18, 0x41}, ""},
      {"delay without its parameter", {0x8D}, ""},
      {"a two-byte C0 code at the end", {0x41, 0x11}, "char(0041)"},
      {"EXT1 at the end", {0x41, 0x10}, "char(0041)"},
      {"a C3 code short of its parameters", {0x10, 0x88, 1, 2}, ""},
      {"a C2 code short of its parameters", {0x10, 0x18, 1}, ""},
  });
  CallLog log;
  RecordingCea708 processor(log);
  const uint8_t text[] = {0x41};
  parseCEA708ServiceBlock(text, 0, &processor);
  parseCEA708ServiceBlock(nullptr, 4, &processor);
  parseCEA708ServiceBlock(text, 1, nullptr);
  EXPECT_EQ(log.joined(), "");
}

}  // namespace
