// The caption XML the decoder gives each frame: what a CEA-608 channel, a
// CEA-708 service and the ratings show, as fragments that xmllint reads as
// XML once wrapped in a root, also when the caption text holds "]]>" and
// control characters.
#include <gtest/gtest.h>

#include "decoder_testing.h"
#include "trv/property_ids.h"
#include "vorlan/testsupport/run_program.h"
#include "zvbi_captions.h"

namespace decodertest {
namespace {

namespace vt = vorlan::test;

std::string utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += vorlan::enginecaptions::test::utf8(static_cast<char16_t>(c));
  return out;
}

// A rating packet on field 2: TV-14 with V.
std::vector<uint16_t> ratingPairs() {
  const int sum = 0x01 + 0x05 + 0x48 + 0x65 + 0x0F;
  const auto checksum = static_cast<uint16_t>((128 - sum % 128) % 128);
  return {pair(0x0105), pair(0x4865), pair(static_cast<uint16_t>(0x0F00 | checksum))};
}

// DefineWindow 0 (hidden, 2 rows, 32 columns), text with "]]>", a P16
// U+0001 and a P16 U+000B, DisplayWindows 0.
const Bytes kService = {0x98, 0x00, 0x4A, 0x69, 0x01, 0x1F, 0x00, 'A', ']', ']', '>', 'B',
                        0x18, 0x00, 0x01, 'C', 0x18, 0x00, 0x0B, 'D', 0x89, 0x01};

TEST(CaptionDecoderXml, FragmentsOfChannelsServicesAndRatingsAreXml) {
  TRVFilter* decoder = makeDecoder();
  TextRecorder cc1, service1, vchip;
  attach(decoder, kPropCaptionXmlConsumer, 0, 0, &cc1);
  attach(decoder, kPropCaptionXmlConsumer, 1, 1, &service1);
  attach(decoder, kPropXdsXmlConsumer, &vchip);
  std::vector<uint16_t> f1 = caption({0x1420, 0x1470}, "A]]>B");
  const auto eoc = caption({0x142F});
  f1.insert(f1.end(), eoc.begin(), eoc.end());
  const int32_t frames = static_cast<int32_t>(f1.size()) + 4;
  for (int32_t f = 0; f < frames; ++f) {
    std::vector<Bytes> triplets = {
        {0xFC, static_cast<uint8_t>(static_cast<size_t>(f) < f1.size() ? f1[f] >> 8 : 0x80),
         static_cast<uint8_t>(static_cast<size_t>(f) < f1.size() ? f1[f] & 0xFF : 0x80)},
        {0xFD, 0x80, 0x80}};
    const std::vector<uint16_t> xds = ratingPairs();
    if (static_cast<size_t>(f) < xds.size()) triplets[1] = {0xFD, static_cast<uint8_t>(xds[f] >> 8), static_cast<uint8_t>(xds[f])};
    if (f == 0) {
      const std::vector<Bytes> dtvcc = dtvccTriplets(serviceBlock(1, kService), 0);
      triplets.insert(triplets.end(), dtvcc.begin(), dtvcc.end());
    }
    TRVSample* sample = ancSample(f, cdpPacket(triplets));
    EXPECT_EQ(decoder->process(sample), kStatusOk);
    sample->release();
  }
  decoder->release();

  // One text per frame from each consumer, for the frame just decoded.
  for (const TextRecorder* r : {&cc1, &service1, &vchip}) {
    ASSERT_EQ(r->texts.size(), static_cast<size_t>(frames));
    for (int32_t f = 0; f < frames; ++f) EXPECT_EQ(r->texts[f].first, f);
  }
  // CC1's text changes once, when the caption shows (the first EOC), and is
  // the same on every frame after.
  const auto shownAt = static_cast<size_t>(f1.size()) - 2;
  for (size_t f = 1; f < cc1.texts.size(); ++f) {
    EXPECT_EQ(cc1.texts[f].second == cc1.texts[f - 1].second, f != shownAt) << f;
  }
  const std::wstring& channel = cc1.texts.back().second;
  const std::wstring& service = service1.texts.back().second;
  const std::wstring& ratings = vchip.texts.back().second;
  EXPECT_NE(channel.find(L"<![CDATA[A]]]]><![CDATA[>B"), std::wstring::npos) << utf8(channel);
  EXPECT_NE(service.find(L"<![CDATA[A]]]]><![CDATA[>BCD"), std::wstring::npos) << "[" << utf8(service) << "]";
  EXPECT_NE(ratings.find(L"TPG: TV-14, V"), std::wstring::npos) << utf8(ratings);
  // The decoder's own texts: a pop-on screen of 15 rows at the origin, the
  // service's window with its priority, window style and pen style.
  EXPECT_EQ(channel.find(L"<cc>\n<window>\n<anchorVertical>TOP</anchorVertical>\n"), 0u) << utf8(channel);
  EXPECT_NE(channel.find(L"<horizontal>0.0</horizontal>\n<vertical>0.0</vertical>\n"), std::wstring::npos);
  size_t rows = 0;
  for (size_t at = channel.find(L"<row>"); at != std::wstring::npos; at = channel.find(L"<row>", at + 1)) ++rows;
  EXPECT_EQ(rows, 15u);
  for (const wchar_t* piece : {L"<priority>0</priority>\n", L"<scroll>BOTTOM_TO_TOP</scroll>\n",
                               L"<size>STANDARD</size>\n", L"<color>#aaaaaa</color>\n"}) {
    EXPECT_NE(service.find(piece), std::wstring::npos) << utf8(piece) << utf8(service);
  }

  vt::RunOptions options;
  options.stdinData = "<frame>\n" + utf8(channel) + utf8(service) + utf8(ratings) + "</frame>\n";
  const vt::RunResult lint = vt::runProgram("/usr/bin/xmllint", {"--noout", "-"}, options);
  EXPECT_EQ(lint.rawStatus, 0) << lint.err << options.stdinData;
  EXPECT_EQ(lint.err, "");
}

}  // namespace
}  // namespace decodertest
