// CEA-608 captions written by hand as SCC files: our pair decoder and
// blocks generator against FFmpeg's cc_dec (the cue texts) and MediaInfo
// (event and line counts) on the same file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "trv/glue/captions.h"
#include "trv/sdk.h"
#include "vorlan/captions/cea608_cdp_pairs.h"
#include "vorlan/captions/cea608_pair_decoder.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/enginecaptions/cea608_blocks_generator.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "media_info_field.h"
#include "zvbi_captions.h"

namespace {

namespace vt = vorlan::test;
using vorlan::captions::cea608::CEA608PairDecoder;
using namespace vorlan::enginecaptions;

uint8_t withParity(uint8_t b) { return std::popcount(static_cast<unsigned>(b)) % 2 == 0 ? b | 0x80 : b; }

// One SCC data line: its second, control codes (sent twice) and text.
struct Line {
  int32_t second;
  std::vector<std::vector<uint16_t>> codes;  // codes before each text piece
  std::vector<std::string> texts;
};

// The pairs of a line in order, parity set.
std::vector<uint16_t> linePairs(const Line& line) {
  std::vector<uint16_t> pairs;
  auto pair = [&](uint8_t a, uint8_t b) { pairs.push_back(static_cast<uint16_t>(withParity(a) << 8 | withParity(b))); };
  for (size_t i = 0; i < line.codes.size(); ++i) {
    for (uint16_t code : line.codes[i]) {
      pair(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code));
      pair(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code));
    }
    const std::string& text = i < line.texts.size() ? line.texts[i] : std::string();
    for (size_t k = 0; k < text.size(); k += 2) {
      pair(static_cast<uint8_t>(text[k]), k + 1 < text.size() ? static_cast<uint8_t>(text[k + 1]) : 0);
    }
  }
  return pairs;
}

std::string sccText(const std::vector<Line>& lines) {
  std::string text = "Scenarist_SCC V1.0\r\n";
  for (const Line& line : lines) {
    char timecode[16];
    std::snprintf(timecode, sizeof(timecode), "00:00:%02d:00", line.second);
    text += std::string("\r\n") + timecode + "\t";
    const std::vector<uint16_t> pairs = linePairs(line);
    for (size_t i = 0; i < pairs.size(); ++i) {
      char word[8];
      std::snprintf(word, sizeof(word), "%s%04x", i == 0 ? "" : " ", pairs[i]);
      text += word;
    }
    text += "\r\n";
  }
  return text;
}

using PageRows = std::vector<std::pair<int32_t, std::string>>;

// Our blocks: one pair per frame from each line's frame on, at 30 frames a
// second. The same pairs go to libzvbi, whose CC1 page is kept per frame.
// channel: 1 or 2, the field-1 channel decoded and the page kept.
CaptionBlockList ourBlocks(const std::vector<Line>& lines, std::vector<PageRows>* pages = nullptr, int32_t channel = 1) {
  vorlan::enginecaptions::test::ZvbiCaptions zvbi;
  CaptionBlockList blocks;
  CEA608BlocksGenerator generator(blocks);
  CEA608PairDecoder decoder;
  decoder.setChannels(channel == 1 ? &generator : nullptr, channel == 2 ? &generator : nullptr);
  int32_t frame = 0;
  for (const Line& line : lines) {
    frame = std::max(frame, line.second * 30);
    if (pages != nullptr) {
      for (auto f = static_cast<int32_t>(pages->size()); f < frame; ++f) {
        zvbi.frame(f, 0x8080, 0x8080);
        pages->push_back(zvbi.rows(channel));
      }
    }
    for (uint16_t pair : linePairs(line)) {
      if (pages != nullptr) {
        zvbi.frame(frame, pair, 0x8080);
        pages->push_back(zvbi.rows(channel));
      }
      generator.setFrame(frame++);
      decoder.decode(static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair));
      generator.endOfFrame();
    }
  }
  generator.setFrame(frame);
  generator.closeBlock(true);
  return blocks;
}

// The SCC text made into a "c608" MOV by ffmpeg, beside a picture track.
std::filesystem::path captionMov(const std::string& scc, int32_t frames) {
  namespace fx = vorlan::test;
  const std::string key = std::to_string(std::hash<std::string>{}(scc));
  const auto text = fx::fixtureDir() / ("engine_captions_" + key + ".scc");
  if (!std::filesystem::exists(text)) {
    const auto partial = text.string() + "." + std::to_string(::getpid());
    std::ofstream(partial, std::ios::binary) << scc;
    std::filesystem::rename(partial, text);
  }
  return fx::fixture({"engine_captions_" + key + ".mov",
                      {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=30000/1001", "-i", text.string(), "-map", "0:v",
                       "-map", "1:s", "-frames:v", std::to_string(frames), "-c:v", "prores_ks", "-c:s", "copy"}});
}

// Our blocks from the MOV: every frame's caption sample read through
// trvmovreader (mask 4) and its CDP's pairs decoded.
CaptionBlockList movBlocks(const std::filesystem::path& mov, int32_t frames) {
  static vorlan::core::DynamicLibrary plugin(MOV_READER_PLUGIN);
  static auto create = plugin.function<TRVCreateReaderFunction>("CreateReader");
  TRVReader* reader = nullptr;
  CaptionBlockList blocks;
  if (create == nullptr || create(&reader, mov.wstring().c_str()) != kStatusOk) return blocks;
  CEA608BlocksGenerator generator(blocks);
  CEA608PairDecoder decoder;
  decoder.setChannels(&generator, nullptr);
  for (int32_t f = 0; f < frames; ++f) {
    TRVSample* sample = nullptr;
    if (reader->read(f, &sample, 4) != kStatusOk) break;
    generator.setFrame(f);
    if (TRVDataSample* data = sample->getData()) {
      const auto* buffer = static_cast<const uint8_t*>(data->getBuffer(0));
      int32_t offset = 0, size = 0;
      if (trv::findCaptionAncPacket(buffer, data->getSize(0), &offset, &size, nullptr) == 1)
        vorlan::captions::cea608::decodeCdpPairs(buffer + offset, size, &decoder, nullptr);
    }
    generator.endOfFrame();
    sample->release();
  }
  reader->release();
  generator.setFrame(frames);
  generator.closeBlock(true);
  return blocks;
}

// A pop-on block's rows, trailing spaces cut, joined as a cue's lines.
std::string blockText(const CaptionBlock& block) {
  std::string text;
  for (int32_t r = 0; r <= block.lastRowShown(); ++r) {
    std::string row;
    for (char16_t c : block.rowText(r)) row += vorlan::enginecaptions::test::utf8(c);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (row.empty()) continue;
    text += (text.empty() ? "" : "\n") + row;
  }
  return text;
}

// FFmpeg's cue texts, markup removed and trailing spaces cut.
// A cue with the times of the one before replaces it: FFmpeg writes a
// paint-on screen again, whole, when a row is added to it.
std::vector<std::string> peerCueTexts(const std::string& srt) {
  std::vector<std::string> cues;
  const std::regex markup(R"(<[^>]*>|\{\\an\d\})");
  std::string cue, lastTimes;
  bool inCue = false;
  std::istringstream in(srt);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(" --> ") != std::string::npos) {
      if (line == lastTimes && !cues.empty()) cues.pop_back();
      lastTimes = line;
      inCue = true;
      cue.clear();
      continue;
    }
    if (!inCue) continue;
    if (line.empty()) {
      cues.push_back(cue);
      inCue = false;
      continue;
    }
    line = std::regex_replace(line, markup, "");
    // FFmpeg keeps a row's leading spaces as hard spaces (\h) and writes the
    // transparent space as U+00A0; the table gives the engine U+0020.
    line = std::regex_replace(line, std::regex(R"(^(\\h)+)"), "");
    line = std::regex_replace(line, std::regex("\xC2\xA0"), " ");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    cue += (cue.empty() ? "" : "\n") + line;
  }
  if (inCue) cues.push_back(cue);
  return cues;
}

using vorlan::enginecaptions::test::mediaInfoField;

constexpr uint16_t kRcl = 0x1420, kEnm = 0x142E, kEoc = 0x142F, kEdm = 0x142C, kRdc = 0x1429, kRu2 = 0x1425, kRu3 = 0x1426, kRu4 = 0x1427,
                   kCr = 0x142D;

struct Fixture {
  const char* what;
  std::vector<Line> lines;
  uint8_t mode;  // of every block
  // libzvbi 0.2.41 ignores the extended character codes (0x12 and 0x13
  // first bytes): it keeps the basic character sent before each one, where
  // FFmpeg and we replace it. Such screens are not compared with it.
  bool zvbiExtended = true;
};

// A pop-on or paint-on block's rows as a page shows them: (screen row, text
// with spaces at both ends cut), rows of spaces left out.
PageRows blockRows(const CaptionBlock& block) {
  PageRows rows;
  for (int32_t r = 0; r <= block.lastRowShown(); ++r) {
    std::string row;
    for (char16_t c : block.rowText(r)) row += vorlan::enginecaptions::test::utf8(c);
    const size_t first = row.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    rows.emplace_back(block.vertical() + r, row.substr(first, row.find_last_not_of(' ') + 1 - first));
  }
  return rows;
}

// FFmpeg shows a roll-up window as one cue per line with the lines above
// it; a pop-on or paint-on block is one cue.
std::string ourCueText(const CaptionBlockList& blocks, size_t i) {
  if (!blocks[i].isRollUp()) return blockText(blocks[i]);
  std::string text;
  for (size_t line : rollUpStack(blocks, i)) text += (text.empty() ? "" : "\n") + blockText(blocks[line]);
  return text;
}

TEST(CEA608Peer, CaptionsMatchFFmpegAndMediaInfo) {
  const Fixture fixtures[] = {
      {"pop-on",
       {
           // Each caption loaded as caption tools write them: RCL, ENM, then
           // preambles and text.
           {0, {{kRcl, kEnm, 0x1350}, {0x1370}, {kEoc}}, {"HELLO", "WELCOME HOME"}},
           {3, {{kRcl, kEnm, 0x1450}, {0x1170}, {0x1470}, {kEoc}}, {"ROW 13", "", "ROW 14"}},
           {6, {{kRcl, kEnm, 0x1470}, {0x1137}, {kEoc}}, {"SING ", " ALONG"}},
           {9, {{kEdm}}, {}},
       },
       kPopOn},
      {"pop-on indents, centred rows, special and extended characters",
       {
           {0, {{kRcl, kEnm, 0x1374, 0x1722}, {0x1454}, {0x1474, 0x1722}, {kEoc}}, {"ABCD", "ABCDEFGH", "ABCD"}},
           {3, {{kRcl, kEnm, 0x1470}, {0x1130}, {0x1225}, {0x132A}, {0x1139}, {kEoc}}, {"CAF", "E", "U", "", "X"}},
           {6, {{kRcl, kEnm, 0x1458}, {kEoc}}, {"RIGHT AT 24"}},
           {9, {{kEdm}}, {}},
       },
       kPopOn, false},
      {"paint-on", {{0, {{kRdc, 0x1470}}, {"PAINT ON"}}, {2, {{kRdc, 0x1350}}, {"MORE"}}, {4, {{kEdm}}, {}}}, kPaintOn},
      {"paint-on rows after a carriage return",
       {{0, {{kRdc, 0x1370}, {kCr}}, {"FIRST", "NEXT ROW"}}, {3, {{kEdm}}, {}}}, kPaintOn},
      {"roll-up",
       {{0, {{kRu2, kCr, 0x1470}}, {"FIRST LINE"}},
        {2, {{kCr, 0x1470}}, {"SECOND LINE"}},
        {4, {{kCr, 0x1470}}, {"THIRD LINE"}},
        {6, {{kEdm}}, {}}},
       kRollUp2},
      {"roll-up 3",
       {{0, {{kRu3, kCr, 0x1470}}, {"ONE"}},
        {2, {{kCr, 0x1470}}, {"TWO"}},
        {4, {{kCr, 0x1470}}, {"THREE"}},
        {6, {{kCr, 0x1470}}, {"FOUR"}},
        {8, {{kEdm}}, {}}},
       3},
      {"roll-up 4",
       {{0, {{kRu4, kCr, 0x1470}}, {"ONE"}},
        {2, {{kCr, 0x1470}}, {"TWO"}},
        {4, {{kCr, 0x1470}}, {"THREE"}},
        {6, {{kCr, 0x1470}}, {"FOUR"}},
        {8, {{kCr, 0x1470}}, {"FIVE"}},
        {10, {{kEdm}}, {}}},
       4},
      {"colour preamble, mid-row colour and italics",
       {{0, {{kRcl, kEnm, 0x1462}, {0x1128}, {0x112E}, {kEoc}}, {"GREEN", "RED", "ITALIC"}},
        {3, {{kRcl, kEnm, 0x1468}, {0x1120}, {kEoc}}, {"RED ROW", "WHITE"}},
        {6, {{kEdm}}, {}}},
       kPopOn},
  };
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.what);
    vt::TempDir dir("cea608-peer");
    const auto scc = dir / "captions.scc";
    std::ofstream(scc, std::ios::binary) << sccText(fixture.lines);
    std::vector<PageRows> pages;
    const CaptionBlockList blocks = ourBlocks(fixture.lines, &pages);
    ASSERT_FALSE(blocks.empty());
    // libzvbi's page on the last frame each screen is shown.
    if (fixture.mode < kRollUp2 && fixture.zvbiExtended) {
      for (const CaptionBlock& b : blocks) {
        const uint32_t lastFrame = b.startFrame() + b.duration() - 1;
        ASSERT_LT(lastFrame, pages.size());
        EXPECT_FALSE(blockRows(b).empty());
        EXPECT_EQ(blockRows(b), pages[lastFrame]) << "frame " << lastFrame;
      }
    }

    const vt::RunResult srt = vt::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", scc.string(), "-f", "srt", "-"});
    ASSERT_EQ(srt.rawStatus, 0) << srt.err;
    const std::vector<std::string> cues = peerCueTexts(srt.out);
    ASSERT_EQ(cues.size(), blocks.size()) << srt.out;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].mode(), fixture.mode);
      EXPECT_EQ(ourCueText(blocks, i), cues[i]) << i;
    }

    // The same captions as a "c608" MOV, read through the MOV reader: the
    // same blocks, and FFmpeg's cues from the MOV (ffmpeg's muxer drops the
    // SCC's last line, the erasure: its cc_dec then leaves out a last
    // paint-on or roll-up cue, or catches it half painted).
    {
      const int32_t frames = (fixture.lines.back().second + 1) * 30;
      const auto mov = captionMov(sccText(fixture.lines), frames);
      const CaptionBlockList fromMov = movBlocks(mov, frames);
      ASSERT_EQ(fromMov.size(), blocks.size());
      for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blockText(fromMov[i]), blockText(blocks[i])) << i;
        EXPECT_EQ(fromMov[i].startFrame(), blocks[i].startFrame()) << i;
        if (i + 1 < blocks.size()) EXPECT_EQ(fromMov[i].duration(), blocks[i].duration()) << i;
      }
      const vt::RunResult movSrt =
          vt::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", mov.string(), "-map", "0:s", "-f", "srt", "-"});
      ASSERT_EQ(movSrt.rawStatus, 0) << movSrt.err;
      const std::vector<std::string> movCues = peerCueTexts(movSrt.out);
      if (fixture.mode == kPopOn) {
        EXPECT_EQ(movCues, cues);
      } else {
        ASSERT_LE(movCues.size(), cues.size());
        ASSERT_GE(movCues.size() + 1, cues.size());
        for (size_t i = 0; i + 1 < cues.size(); ++i) EXPECT_EQ(movCues[i], cues[i]) << i;
      }
    }

    const vt::RunResult info = vt::runProgram("/usr/bin/mediainfo", {"--Output=JSON", scc.string()});
    ASSERT_EQ(info.rawStatus, 0) << info.err;
    int32_t rows = 0;
    for (const CaptionBlock& b : blocks) {
      for (int32_t r = 0; r <= b.lastRowShown(); ++r) rows += b.rowText(r).empty() ? 0 : 1;
    }
    EXPECT_EQ(mediaInfoField(info.out, "Events_Total"), std::to_string(blocks.size()));
    EXPECT_EQ(mediaInfoField(info.out, "Lines_Count"), std::to_string(rows));
    // First display and last end, in seconds of the file's 29.97 clock.
    const auto seconds = [](uint32_t frame) { return frame * 1001.0 / 30000.0; };
    const CaptionBlock& last = blocks.back();
    EXPECT_NEAR(std::stod(mediaInfoField(info.out, "Duration_End")), seconds(last.startFrame() + last.duration()), 0.001);
    if (fixture.mode < kRollUp2) {
      EXPECT_NEAR(std::stod(mediaInfoField(info.out, "Duration_Start")), seconds(blocks.front().startFrame()), 0.001);
    }
  }
}

// CC2 (field 1, second channel): pop-on and roll-up captions against
// libzvbi's page 2, FFmpeg's cc_dec and MediaInfo, which reads CC2 of an
// SCC.
TEST(CEA608Peer, SecondChannelMatchesLibzvbiAndMediaInfo) {
  constexpr uint16_t kRcl2 = 0x1C20, kEnm2 = 0x1C2E, kEoc2 = 0x1C2F, kEdm2 = 0x1C2C, kRu2b = 0x1C25, kCr2 = 0x1C2D;
  const Fixture fixtures[] = {
      {"pop-on on CC2",
       {{0, {{kRcl2, kEnm2, 0x1B70}, {0x1C70}, {kEoc2}}, {"SECOND", "CHANNEL"}},
        {3, {{kRcl2, kEnm2, 0x1C50}, {kEoc2}}, {"AGAIN"}},
        {6, {{kEdm2}}, {}}},
       kPopOn},
      {"roll-up on CC2",
       {{0, {{kRu2b, kCr2, 0x1C70}}, {"FIRST"}}, {2, {{kCr2, 0x1C70}}, {"SECOND"}}, {4, {{kEdm2}}, {}}},
       kRollUp2},
  };
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.what);
    vt::TempDir dir("cea608-cc2");
    const auto scc = dir / "captions.scc";
    std::ofstream(scc, std::ios::binary) << sccText(fixture.lines);
    std::vector<PageRows> pages;
    const CaptionBlockList blocks = ourBlocks(fixture.lines, &pages, 2);
    ASSERT_FALSE(blocks.empty());
    for (const CaptionBlock& b : blocks) EXPECT_EQ(b.mode(), fixture.mode);
    if (fixture.mode == kPopOn) {
      for (const CaptionBlock& b : blocks) {
        const uint32_t lastFrame = b.startFrame() + b.duration() - 1;
        ASSERT_LT(lastFrame, pages.size());
        EXPECT_FALSE(blockRows(b).empty());
        EXPECT_EQ(blockRows(b), pages[lastFrame]) << "frame " << lastFrame;
      }
    } else {
      // The last line's frame: libzvbi's page holds the window's lines.
      const CaptionBlock& last = blocks.back();
      const uint32_t lastFrame = last.startFrame() + last.duration() - 1;
      ASSERT_LT(lastFrame, pages.size());
      std::vector<std::string> shown;
      for (const auto& [row, text] : pages[lastFrame]) shown.push_back(text);
      std::vector<std::string> ours;
      for (size_t line : rollUpStack(blocks, blocks.size() - 1)) ours.push_back(blockText(blocks[line]));
      EXPECT_EQ(ours, shown);
    }

    const vt::RunResult srt = vt::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", scc.string(), "-f", "srt", "-"});
    ASSERT_EQ(srt.rawStatus, 0) << srt.err;
    const std::vector<std::string> cues = peerCueTexts(srt.out);
    ASSERT_EQ(cues.size(), blocks.size()) << srt.out;
    // FFmpeg 5.1 keeps CC2's pop-on text on one row where a preamble moves
    // it to the next (libzvbi and we move it): the texts are compared
    // without their line breaks there.
    auto joined = [](std::string text) {
      text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
      return text;
    };
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (fixture.mode == kPopOn) {
        EXPECT_EQ(joined(ourCueText(blocks, i)), joined(cues[i])) << i;
      } else {
        EXPECT_EQ(ourCueText(blocks, i), cues[i]) << i;
      }
    }

    const vt::RunResult info = vt::runProgram("/usr/bin/mediainfo", {"--Output=JSON", scc.string()});
    ASSERT_EQ(info.rawStatus, 0) << info.err;
    EXPECT_EQ(mediaInfoField(info.out, "ID"), "CC2");
    int32_t rows = 0;
    for (const CaptionBlock& b : blocks) {
      for (int32_t r = 0; r <= b.lastRowShown(); ++r) rows += b.rowText(r).empty() ? 0 : 1;
    }
    EXPECT_EQ(mediaInfoField(info.out, "Lines_Count"), std::to_string(rows));
    const auto seconds = [](uint32_t frame) { return frame * 1001.0 / 30000.0; };
    const CaptionBlock& last = blocks.back();
    EXPECT_NEAR(std::stod(mediaInfoField(info.out, "Duration_End")), seconds(last.startFrame() + last.duration()), 0.001);
    // MediaInfo 23.04 counts one event more for these roll-up lines on CC2
    // than for the same lines on CC1 (where it agrees with us): events are
    // compared for pop-on only.
    if (fixture.mode == kPopOn) {
      EXPECT_EQ(mediaInfoField(info.out, "Events_Total"), std::to_string(blocks.size()));
      EXPECT_NEAR(std::stod(mediaInfoField(info.out, "Duration_Start")), seconds(blocks.front().startFrame()), 0.001);
    }
  }
}

}  // namespace
