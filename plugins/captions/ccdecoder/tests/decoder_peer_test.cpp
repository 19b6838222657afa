// CEA-608 captions decoded by us and by FFmpeg's cc_dec from the same
// pairs: ours from the frames' caption packets, FFmpeg's from the MCC file
// our MCC writer makes of those frames (its demuxer times each pair at its
// frame).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <algorithm>
#include <regex>

#include "caption_testing.h"
#include "decoder_testing.h"
#include "trv/property_ids.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "zvbi_captions.h"

namespace decodertest {
namespace {

namespace vt = vorlan::test;
using captiontest::Cue;

// Pairs by frame on one field; padding where nothing is placed.
struct FieldPlan {
  std::map<int32_t, uint16_t> pairs;
  void at(int32_t frame, const std::vector<uint16_t>& sequence) {
    for (uint16_t p : sequence) pairs[frame++] = p;
  }
  uint16_t of(int32_t frame) const {
    const auto it = pairs.find(frame);
    return it == pairs.end() ? 0x8080 : it->second;
  }
};

std::vector<uint16_t> join(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

constexpr int32_t kFrames = 460;

// CC1: two-row pop-on, pop-on replaced by pop-on, roll-up 2, paint-on.
// CC3 (field 2, the miscellaneous codes in their 0x15 form): one pop-on.
FieldPlan fieldOne() {
  FieldPlan plan;
  plan.at(0, join({caption({0x1420, 0x1450}, "HELLO"), caption({0x1470}, "WORLD"), caption({0x142F})}));
  plan.at(60, caption({0x142C}));
  plan.at(70, join({caption({0x1420, 0x1470}, "AGAIN"), caption({0x142F})}));
  plan.at(130, join({caption({0x1420, 0x1452}, "THIRD ONE"), caption({0x142F})}));
  plan.at(200, caption({0x142C}));
  plan.at(220, join({caption({0x1425, 0x142D, 0x1470}, "LINE ONE"), caption({0x142D}), caption({}, "LINE TWO"),
                     caption({0x142D}), caption({}, "LINE THREE"), caption({0x142D})}));
  plan.at(330, caption({0x142C}));
  plan.at(350, join({caption({0x1429, 0x1450}, "PAINT IT"), caption({0x1470}, "ON TWO ROWS")}));
  plan.at(420, caption({0x142C}));
  return plan;
}

FieldPlan fieldTwo() {
  FieldPlan plan;
  plan.at(10, join({caption({0x1520, 0x1470}, "FIELD TWO"), caption({0x152F})}));
  plan.at(90, caption({0x152C}));
  return plan;
}

std::vector<TRVSample*> samples() {
  const FieldPlan one = fieldOne(), two = fieldTwo();
  std::vector<TRVSample*> out;
  for (int32_t f = 0; f < kFrames; ++f) out.push_back(pairSample(f, one.of(f), two.of(f)));
  return out;
}

std::map<int32_t, std::vector<SeenBlock>> ourBlocks(const std::vector<TRVSample*>& frames) {
  TRVFilter* decoder = makeDecoder();
  BlockRecorder channels[4];
  for (int32_t ch = 0; ch < 4; ++ch) attach(decoder, kPropCaptionBlockConsumer, 0, ch, &channels[ch]);
  for (TRVSample* s : frames) decoder->process(s);
  decoder->endOfStream(1, 0);
  decoder->release();
  std::map<int32_t, std::vector<SeenBlock>> out;
  for (int32_t ch = 0; ch < 4; ++ch) out[ch] = channels[ch].blocks;
  return out;
}

// FFmpeg's cues of one field of the MCC file.
std::vector<Cue> peerCues(const std::filesystem::path& mcc, const char* field) {
  const vt::RunResult run = vt::runProgram(
      "/usr/bin/ffmpeg", {"-v", "error", "-data_field", field, "-i", mcc.string(), "-f", "srt", "-"});
  EXPECT_EQ(run.rawStatus, 0) << run.err;
  std::vector<Cue> cues = captiontest::srtCues(run.out);
  // The text alone: cc_dec's font tags and position overrides left out.
  for (Cue& c : cues) c.text = std::regex_replace(c.text, std::regex("</?[iub]>|</?font[^>]*>|\\{\\\\[^}]*\\}"), "");
  return cues;
}

int32_t frameOf(int64_t ms) { return static_cast<int32_t>(std::llround(ms * 30 / 1000.0)); }

bool hasLine(const std::vector<Cue>& cues, const std::string& line) {
  for (const Cue& c : cues) {
    if (("\n" + c.text + "\n").find("\n" + line + "\n") != std::string::npos) return true;
  }
  return false;
}

TEST(CaptionDecoderPeers, Cea608BlocksAgreeWithFfmpegsCues) {
  vt::TempDir dir("caption-decoder-peers");
  std::vector<TRVSample*> frames = samples();
  TRVFilter* writer = captiontest::mccWriter(dir / "pairs.mcc");
  ASSERT_NE(writer, nullptr);
  captiontest::RateFileInfo info(30000, 1001, 30, 0);
  ASSERT_EQ(captiontest::sendFileInfo(writer, &info), kStatusOk);
  ASSERT_EQ(captiontest::runWriter(writer, frames), kStatusOk);
  writer->release();
  auto ours = ourBlocks(frames);
  captiontest::releaseAll(frames);

  const std::vector<Cue> first = peerCues(dir / "pairs.mcc", "first");
  // Pop-on captions: text, first and last frame exactly.
  std::vector<const SeenBlock*> popOn;
  for (const SeenBlock& b : ours[0]) {
    if (b.style == 0) popOn.push_back(&b);
  }
  ASSERT_EQ(popOn.size(), 3u);
  ASSERT_GE(first.size(), 3u);
  for (size_t i = 0; i < popOn.size(); ++i) {
    EXPECT_EQ(popOn[i]->text(), first[i].text) << i;
    EXPECT_EQ(popOn[i]->start, frameOf(first[i].startMs)) << i;
    EXPECT_EQ(popOn[i]->start + popOn[i]->duration, frameOf(first[i].endMs)) << i;
  }
  // Roll-up lines and paint-on rows: each among FFmpeg's cue lines.
  size_t others = 0;
  for (const SeenBlock& b : ours[0]) {
    if (b.style == 0) continue;
    ++others;
    for (const std::wstring& line : b.lines) {
      const std::string text(line.begin(), line.end());
      EXPECT_TRUE(hasLine(first, text)) << text;
    }
  }
  EXPECT_EQ(others, 4u);  // three roll-up lines, one paint-on screen

  // CC3: FFmpeg reads the second field.
  const std::vector<Cue> second = peerCues(dir / "pairs.mcc", "second");
  ASSERT_EQ(ours[2].size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(ours[2][0].text(), second[0].text);
  EXPECT_EQ(ours[2][0].start, frameOf(second[0].startMs));
  EXPECT_EQ(ours[2][0].start + ours[2][0].duration, frameOf(second[0].endMs));
  EXPECT_TRUE(ours[1].empty());
  EXPECT_TRUE(ours[3].empty());
}

}  // namespace
}  // namespace decodertest

namespace decodertest {
namespace {

std::u32string codePoints(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + k < text.size(); ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<size_t>(n);
  }
  return out;
}

std::string utf8Line(const std::wstring& line) {
  std::string out;
  for (wchar_t c : line) out += vorlan::enginecaptions::test::utf8(static_cast<char16_t>(c));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Every CEA-608 character code in pop-on captions of one row each: the
// basic set as pairs, the special set (0x11 0x30-0x3F) and both extended
// sets (0x12 and 0x13 0x20-0x3F, each after a basic "x" it replaces).
TEST(CaptionDecoderPeers, EveryCharacterCodeReadsAsCcDecReadsIt) {
  std::vector<std::vector<uint16_t>> rows;
  for (int first = 0x20; first < 0x80; first += 32) {
    std::vector<uint16_t> row;
    for (int c = first; c < first + 32; c += 2) row.push_back(pair(static_cast<uint16_t>(c << 8 | (c + 1))));
    rows.push_back(row);
  }
  std::vector<uint16_t> special;
  for (int c = 0x30; c < 0x40; ++c) special.insert(special.end(), {pair(static_cast<uint16_t>(0x1100 | c)), pair(static_cast<uint16_t>(0x1100 | c))});
  rows.push_back(special);
  for (int set : {0x12, 0x13}) {
    for (int half : {0x20, 0x30}) {
      std::vector<uint16_t> row;
      for (int c = half; c < half + 16; ++c) {
        row.push_back(pair(0x7800));
        row.insert(row.end(), {pair(static_cast<uint16_t>(set << 8 | c)), pair(static_cast<uint16_t>(set << 8 | c))});
      }
      rows.push_back(row);
    }
  }
  FieldPlan plan;
  int32_t at = 0;
  std::vector<int32_t> shown;
  for (const auto& row : rows) {
    plan.at(at, join({caption({0x1420, 0x142E, 0x1470}), row, caption({0x142F})}));
    at += static_cast<int32_t>(row.size()) + 8;
    shown.push_back(at);
    at += 20;
  }
  plan.at(at, caption({0x142C}));
  const int32_t frames = at + 10;
  std::vector<TRVSample*> samples;
  for (int32_t f = 0; f < frames; ++f) samples.push_back(pairSample(f, plan.of(f)));

  vt::TempDir dir("caption-decoder-characters");
  TRVFilter* writer = captiontest::mccWriter(dir / "characters.mcc");
  ASSERT_NE(writer, nullptr);
  captiontest::RateFileInfo info(30000, 1001, 30, 0);
  ASSERT_EQ(captiontest::sendFileInfo(writer, &info), kStatusOk);
  ASSERT_EQ(captiontest::runWriter(writer, samples), kStatusOk);
  writer->release();
  TRVFilter* decoder = makeDecoder();
  BlockRecorder cc1;
  attach(decoder, kPropCaptionBlockConsumer, 0, 0, &cc1);
  for (TRVSample* s : samples) decoder->process(s);
  decoder->endOfStream(1, 0);
  decoder->release();
  captiontest::releaseAll(samples);

  // Findings, noted: where cc_dec's table differs from CEA-608's (ours,
  // FFmpeg's): the apostrophe 0x27, the transparent space 0x11 0x39, the
  // quotes, dash and bullet of 0x12 0x26-0x2D, the tilde 0x13 0x2F, the
  // vertical bar and the box corners of 0x13 0x37 and 0x3C-0x3F.
  const std::vector<std::pair<char32_t, char32_t>> noted = {
      {U'\'', U'\u2019'}, {U' ', U'\u00A0'}, {U'\u2018', U'\u00B4'}, {U'\'', U'\u2018'}, {U'\u2014', U'-'},
      {U'\u2022', U'\u00B7'}, {U'\u223C', U'~'}, {U'\u2503', U'\u00A6'}, {U'\u250F', U'\u250C'},
      {U'\u2513', U'\u2510'}, {U'\u2517', U'\u2514'}, {U'\u251B', U'\u2518'}};
  const std::vector<Cue> cues = peerCues(dir / "characters.mcc", "first");
  ASSERT_EQ(cc1.blocks.size(), rows.size());
  ASSERT_EQ(cues.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(cc1.blocks[i].lines.size(), 1u) << i;
    const std::u32string ours = codePoints(utf8Line(cc1.blocks[i].lines[0])), peer = codePoints(cues[i].text);
    ASSERT_EQ(ours.size(), peer.size()) << i << ": " << cues[i].text;
    for (size_t k = 0; k < ours.size(); ++k) {
      if (ours[k] == peer[k]) continue;
      const bool isNoted = std::find(noted.begin(), noted.end(), std::make_pair(ours[k], peer[k])) != noted.end();
      EXPECT_TRUE(isNoted) << "row " << i << " column " << k << std::hex << ": ours U+" << static_cast<uint32_t>(ours[k])
                           << ", cc_dec U+" << static_cast<uint32_t>(peer[k]);
    }
  }
}

}  // namespace
}  // namespace decodertest
