// The CEA-608 encoder's pairs, written as an SCC file, as FFmpeg's scc
// demuxer and cc_dec read them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "caption_xml_cases.h"
#include "vorlan/enginecaptions/cea608_encoder.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "zvbi_captions.h"

namespace {

using namespace vorlan::enginecaptions;
using namespace vorlan::enginecaptions::testcases;
namespace vt = vorlan::test;

// One SCC line per run of consecutive frames with a pair, at 30 frames a
// second non-drop.
std::string sccOf(const std::map<uint32_t, CaptionCommand>& stream) {
  std::string text = "Scenarist_SCC V1.0\r\n";
  int64_t previous = -2;
  for (const auto& [frame, command] : stream) {
    uint8_t pair[2] = {0, 0};
    if (encodeCea608Command(command, pair) != 2) continue;
    char word[24];
    if (static_cast<int64_t>(frame) != previous + 1) {
      std::snprintf(word, sizeof word, "\r\n\r\n%02u:%02u:%02u:%02u\t", frame / 108000, frame / 1800 % 60,
                    frame / 30 % 60, frame % 30);
      text += word;
    } else {
      text += " ";
    }
    std::snprintf(word, sizeof word, "%02x%02x", withOddParity(pair[0]), withOddParity(pair[1]));
    text += word;
    previous = frame;
  }
  return text + "\r\n";
}

TEST(Cea608EncoderPeer, FFmpegReadsTheEncodedTexts) {
  CaptionBlock styled = popOn608(10, 8, 0, {u"RED TEXT", u"  PLAIN"}, 300, 40);
  for (int32_t c = 0; c < 3; ++c) styled.setForeground(0, c, 0xFFFF0000);
  // A background change is sent as the attribute and a backspace.
  CaptionBlock blue = popOn608(12, 0, 0, {u"ABCD"}, 700, 30);
  for (int32_t c = 2; c < 4; ++c) blue.setBackground(0, c, 0xFF0000FF);
  const CaptionBlockList blocks = {popOn608(14, 0, 0, {u"ABCDE"}, 100, 50), styled,
                                   popOn608(14, 4, 0, {u"CAF\x00C9 \x266A"}, 500, 30), blue};
  CEA608Encoder encoder;
  std::map<uint32_t, CaptionCommand> stream;
  ASSERT_TRUE(encoder.encodeBlocks(0, 1000, blocks, stream)) << encoder.report().code();
  vt::TempDir dir("cea608-encoder-peer");
  const auto scc = dir / "encoded.scc";
  std::ofstream(scc, std::ios::binary) << sccOf(stream);
  const vt::RunResult srt = vt::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", scc.string(), "-f", "srt", "-"});
  ASSERT_EQ(srt.rawStatus, 0) << srt.err;
  const std::string cues = std::regex_replace(srt.out, std::regex(R"(<[^>]*>|\{\\an\d\}|\\h)"), "");
  // FFmpeg 5.1's cc_dec does not act on backspace (0x14 0x21): the cell a
  // mid-row code takes stays a space there, where the backspace after it
  // takes the cell back for the next character (our decoder reads RED TEXT).
  const char* texts[] = {"ABCDE", "RED  TEXT", "PLAIN", "CAF\xC3\x89 \xE2\x99\xAA", "ABCD"};
  for (const char* text : texts) EXPECT_NE(cues.find(text), std::string::npos) << text << "\n" << srt.out;
  // libzvbi's CC1 page on each caption's last frame (libzvbi 0.2.41 leaves
  // extended characters out, so the third caption is not compared).
  vorlan::enginecaptions::test::ZvbiCaptions zvbi;
  using Rows = std::vector<std::pair<int32_t, std::string>>;
  const std::map<uint32_t, Rows> expected = {
      {149, {{14, "ABCDE"}}}, {339, {{10, "RED TEXT"}, {11, "PLAIN"}}}, {729, {{12, "ABCD"}}}};
  for (uint32_t frame = 0; frame < 730; ++frame) {
    uint8_t pair[2] = {0, 0};
    if (auto it = stream.find(frame); it != stream.end()) encodeCea608Command(it->second, pair);
    zvbi.frame(static_cast<int32_t>(frame), static_cast<uint16_t>(withOddParity(pair[0]) << 8 | withOddParity(pair[1])),
               0x8080);
    if (auto want = expected.find(frame); want != expected.end()) EXPECT_EQ(zvbi.rows(1), want->second) << frame;
  }

  size_t arrows = 0;
  for (size_t at = cues.find(" --> "); at != std::string::npos; at = cues.find(" --> ", at + 1)) ++arrows;
  EXPECT_EQ(arrows, blocks.size()) << srt.out;
}

}  // namespace
