#include "vorlan/captions/cea608_pair_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "recording_processor.h"

namespace {

using vorlan::captions::cea608::CEA608PairDecoder;
using vorlan::captions::test::CallLog;
using vorlan::captions::test::RecordingProcessor;
using vorlan::captions::test::RecordingXds;

struct Case {
  const char* what;
  std::vector<uint16_t> pairs;  // first byte high, as received
  const char* calls;
};

// Decodes the pairs into two channel processors and an XDS processor.
std::string decodeAll(const std::vector<uint16_t>& pairs, bool withSecondChannel = true) {
  CallLog log;
  RecordingProcessor cc1("cc1", log), cc2("cc2", log);
  RecordingXds xds(log);
  CEA608PairDecoder decoder;
  decoder.setChannels(&cc1, withSecondChannel ? &cc2 : nullptr);
  decoder.setXDSProcessor(&xds);
  for (uint16_t pair : pairs) decoder.decode(static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair & 0xFF));
  return log.joined();
}

TEST(CEA608PairDecoder, DecodesThePairsOfATable) {
  const Case cases[] = {
      {"null pair", {0x8080}, "xds:pair(8080)"},
      {"EDM twice erases once, a third copy again", {0x942C, 0x942C, 0x942C}, "cc1:EDM cc1:EDM"},
      {"a repeat across null pairs", {0x942C, 0x8080, 0x8080, 0x942C}, "cc1:EDM xds:pair(8080) xds:pair(8080)"},
      {"a control code again after text", {0x9420, 0xC1C2, 0x9420}, "cc1:RCL cc1:char(0041) cc1:char(0042)"},
      {"data channel 2", {0x1C20, 0x4142}, "cc2:RCL cc2:char(0041) cc2:char(0042)"},
      {"a null second channel", {0x1C20, 0x4142}, ""},
      {"text restart discards characters", {0x9420, 0x142A, 0x4142, 0x1440, 0x4344},
       "cc1:RCL cc1:PAC(13,0,0,c0) cc1:char(0043) cc1:char(0044)"},
      {"special character", {0x9420, 0x1137}, "cc1:RCL cc1:char(266A)"},
      {"extended characters", {0x9420, 0x4100, 0x1225, 0x1332},
       "cc1:RCL cc1:char(0041) cc1:BS cc1:char(00FC) cc1:BS cc1:char(00D6)"},
      {"background transparent and magenta semi-transparent", {0x172D, 0x102D, 0x1020}, "cc1:BG(8,0) cc1:BG(6,1) cc1:BG(0,0)"},
      {"an unknown control pair is not remembered", {0x9420, 0x1400, 0x9420}, "cc1:RCL"},
      {"a character and a zero byte", {0x9420, 0x4100}, "cc1:RCL cc1:char(0041)"},
      {"characters before any control code", {0x4142}, ""},
      {"XDS packet, then captions discarded until a control code",
       {0x9420, 0x4142, 0x0105, 0x4142, 0x4344, 0x0F9D, 0x4546, 0x942F, 0x4748},
       "cc1:RCL cc1:char(0041) cc1:char(0042) xds:control(0105) xds:data(4142) xds:data(4344) xds:end(0F9D) cc1:EOC "
       "cc1:char(0047) cc1:char(0048)"},
      {"a caption code inside an XDS packet, then its continue code", {0x0105, 0x4142, 0x9420, 0x4344, 0x0205, 0x4546},
       "xds:control(0105) xds:data(4142) cc1:RCL cc1:char(0043) cc1:char(0044) xds:control(0205) xds:data(4546)"},
      {"mid-row codes and foreground black", {0x1120, 0x112F, 0x112D, 0x112E, 0x172E, 0x172F},
       "cc1:MID(0,0,0) cc1:MID(1,1,0) cc1:MID(0,1,6) cc1:MID(1,0,0) cc1:MID(0,0,7) cc1:MID(0,1,7)"},
      {"preamble colours, italics and indents",
       {0x1140, 0x1160, 0x114E, 0x114D, 0x1050, 0x157F, 0x1760, 0x1340, 0x1460},
       "cc1:PAC(0,0,0,c0) cc1:PAC(1,0,0,c0) cc1:PAC(0,0,1,c0) cc1:PAC(0,1,0,c6) cc1:PAC(10,0,@0) cc1:PAC(5,1,@28) "
       "cc1:PAC(9,0,0,c0) cc1:PAC(11,0,0,c0) cc1:PAC(14,0,0,c0)"},
      {"0x10 with a second byte of 0x60 or more is no preamble", {0x1060}, ""},
      {"miscellaneous codes",
       {0x9420, 0x9421, 0x9422, 0x9423, 0x9424, 0x9425, 0x9426, 0x9427, 0x9428, 0x9429, 0x942C, 0x942D, 0x942E,
        0x942F},
       "cc1:RCL cc1:BS cc1:AOF cc1:AON cc1:DER cc1:RU2 cc1:RU3 cc1:RU4 cc1:FON cc1:RDC cc1:EDM cc1:CR cc1:ENM cc1:EOC"},
      {"tab offsets", {0x1721, 0x1722, 0x1723}, "cc1:TO1 cc1:TO2 cc1:TO3"},
      {"the field-2 form rewritten by the owner reaches channel 2", {0x1C2C, 0x1C2F}, "cc2:EDM cc2:EOC"},
  };
  for (const Case& c : cases) {
    const bool secondChannel = std::string(c.what) != "a null second channel";
    EXPECT_EQ(decodeAll(c.pairs, secondChannel), c.calls) << c.what;
  }
}

TEST(CEA608PairDecoder, StateFollowsTheCodes) {
  CallLog log;
  RecordingProcessor cc1("cc1", log);
  CEA608PairDecoder decoder;
  decoder.setChannels(&cc1, nullptr);
  EXPECT_EQ(decoder.state(), CEA608PairDecoder::kIdle);
  const std::pair<uint16_t, CEA608PairDecoder::State> steps[] = {
      {0x9420, CEA608PairDecoder::kCaption}, {0x942B, CEA608PairDecoder::kText}, {0x0103, CEA608PairDecoder::kXds},
      {0x4142, CEA608PairDecoder::kXds},     {0x0F00, CEA608PairDecoder::kIdle}, {0x1C20, CEA608PairDecoder::kCaption},
  };
  for (const auto& [pair, state] : steps) {
    decoder.decode(static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair & 0xFF));
    EXPECT_EQ(decoder.state(), state) << std::hex << pair;
  }
  // A recognised code with a null target changes the state all the same.
  EXPECT_EQ(log.joined(), "cc1:RCL");
}

}  // namespace
