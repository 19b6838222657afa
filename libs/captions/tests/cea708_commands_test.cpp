#include "vorlan/captions/cea708_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "recording_cea708.h"
#include "vorlan/captions/cea708_service_block.h"

namespace {

namespace c708 = vorlan::captions::cea708;
using vorlan::captions::test::CallLog;
using vorlan::captions::test::RecordingCea708;

std::string parsed(const std::vector<uint8_t>& bytes) {
  CallLog log;
  RecordingCea708 processor(log);
  c708::parseCEA708ServiceBlock(bytes.data(), static_cast<int32_t>(bytes.size()), &processor);
  return log.joined();
}

std::vector<uint8_t> character(char16_t c) {
  uint8_t out[c708::kMaxCommandSize];
  return {out, out + c708::writeCharacter(c, out)};
}

TEST(CEA708Commands, WritesEachCharacterInTheShortestSetThatReadsItBack) {
  struct Case {
    char16_t character;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {u'A', {0x41}},           {u' ', {0x20}},           {u'~', {0x7E}},           {u'\u00A0', {0xA0}},
      {u'\u00E9', {0xE9}},      {u'\u00FF', {0xFF}},      {u'\u266A', {0x7F}},      {u'\u2026', {0x10, 0x25}},
      {u'\u0160', {0x10, 0x2A}}, {u'\u0152', {0x10, 0x2C}}, {u'\u2022', {0x10, 0x35}}, {u'\u2122', {0x10, 0x39}},
      {u'\u0161', {0x10, 0x3A}}, {u'\u0153', {0x10, 0x3C}}, {u'\u0178', {0x10, 0x3F}}, {u'\u007F', {0x18, 0x00, 0x7F}},
      {u'\u0085', {0x18, 0x00, 0x85}}, {u'\u4E2D', {0x18, 0x4E, 0x2D}}, {u'\u2018', {0x18, 0x20, 0x18}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(character(c.character), c.bytes) << std::hex << static_cast<int>(c.character);
    if (c.character != u'\u2018') {
      char expected[16];
      std::snprintf(expected, sizeof expected, "char(%04X)", static_cast<unsigned>(c.character));
      EXPECT_EQ(parsed(c.bytes), expected);
    }
  }
}

TEST(CEA708Commands, WritesEveryCommandAsTheParserReadsIt) {
  uint8_t buffer[64];
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* calls;
  };
  auto take = [&](int32_t n) { return std::vector<uint8_t>(buffer, buffer + n); };
  const Case cases[] = {
      {"carriage return", take(c708::writeCarriageReturn(buffer)), "CR"},
      {"clear", take(c708::writeWindowsCommand(c708::WindowsCommand::Clear, 0xFF, buffer)), "CLW(255)"},
      {"display", take(c708::writeWindowsCommand(c708::WindowsCommand::Display, 0x01, buffer)), "DSW(1)"},
      {"hide", take(c708::writeWindowsCommand(c708::WindowsCommand::Hide, 0x02, buffer)), "HDW(2)"},
      {"toggle", take(c708::writeWindowsCommand(c708::WindowsCommand::Toggle, 0x04, buffer)), "TGW(4)"},
      {"delete", take(c708::writeWindowsCommand(c708::WindowsCommand::Delete, 0x80, buffer)), "DLW(128)"},
      {"current window", take(c708::writeSetCurrentWindow(5, buffer)), "CW(5)"},
      {"define window, counts minus one",
       take(c708::writeDefineWindow({3, 0, 1, 1, 0, 1, 74, 50, 7, 2, 32, 2, 1}, buffer)),
       "DF(3,0,1,1,0,7,74,50,1,31,1,1,2)"},
      {"define window, widest fields", take(c708::writeDefineWindow({7, 7, 1, 1, 1, 0, 127, 255, 8, 16, 64, 7, 7}, buffer)),
       "DF(7,7,1,1,1,8,127,255,0,63,15,7,7)"},
      {"window attributes", take(c708::writeWindowAttributes({5, 2, 63, 1, 1, 3, 2, 1, 1, 2, 9}, buffer)),
       "SWA(5,2,63,1,1,3,2,1,1,2,9)"},
      {"pen attributes", take(c708::writePenAttributes({1, 2, 10, 3, 5, 0, 1}, buffer)), "SPA(1,2,10,3,5,0,1)"},
      {"pen colour", take(c708::writePenColor(42, 1, 21, 3, 63, buffer)), "SPC(42,1,21,3,63)"},
      {"pen location", take(c708::writePenLocation(14, 31, buffer)), "SPL(14,31)"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.bytes), c.calls) << c.what;
  EXPECT_EQ(take(c708::writeDefineWindow({0, 0, 1, 1, 0, 1, 74, 50, 7, 2, 32, 2, 1}, buffer)),
            (std::vector<uint8_t>{0x98, 0x18, 0xCA, 0x32, 0x71, 0x1F, 0x11}));
  EXPECT_EQ(take(c708::writeWindowAttributes({0, 3, 0, 0, 2, 3, 0, 0, 1, 0, 0}, buffer)),
            (std::vector<uint8_t>{0x97, 0xC0, 0x00, 0x0E, 0x01}));
}

TEST(CEA708Commands, ServiceBlocksHaveTheirServicesHeaderAndAnOddLength) {
  uint8_t data[31];
  std::fill(std::begin(data), std::end(data), 0x41);
  uint8_t out[c708::kMaxServiceBlockSize + 1];
  struct Case {
    uint8_t service;
    int32_t size;
    std::vector<uint8_t> head;
    int32_t length;
  };
  const Case cases[] = {
      {1, 1, {0x21, 0x41}, 3},        {1, 2, {0x22, 0x41, 0x41}, 3},  {5, 3, {0xA3, 0x41, 0x41, 0x41}, 5},
      {6, 1, {0xC1, 0x41}, 3},        {6, 2, {0xC2, 0x41, 0x41}, 3},  {7, 1, {0xE1, 0x07, 0x41}, 3},
      {7, 2, {0xE2, 0x07, 0x41, 0x41}, 5}, {63, 3, {0xE3, 0x3F, 0x41}, 5},
      {1, 31, {0x3F, 0x41}, 33},      {6, 31, {0xDF, 0x41}, 33},      {7, 31, {0xFF, 0x07, 0x41}, 33},
      {0, 1, {}, 0},                  {64, 1, {}, 0},                 {1, 0, {}, 0},                 {1, 32, {}, 0},
  };
  for (const Case& c : cases) {
    std::fill(std::begin(out), std::end(out), 0xEE);
    const int32_t n = c708::buildServiceBlock(data, c.size, c.service, out);
    EXPECT_EQ(n, c.length) << int(c.service) << "/" << c.size;
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.head.size()), c.head) << int(c.service) << "/" << c.size;
    if (n > 0) {
      const int32_t filled = (c.service < 7 ? 1 : 2) + c.size;
      if (filled < n) EXPECT_EQ(out[n - 1], 0) << "filler";
      EXPECT_EQ(out[n], 0xEE) << "nothing written past the block";
    }
  }
}

}  // namespace
