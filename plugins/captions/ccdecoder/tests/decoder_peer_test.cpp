// CEA-608 captions decoded by us and by FFmpeg's cc_dec from the same
// pairs: ours from the frames' caption packets, FFmpeg's from the MCC file
// our MCC writer makes of those frames (its demuxer times each pair at its
// frame).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>

#include "caption_testing.h"
#include "decoder_testing.h"
#include "trv/property_ids.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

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
  for (Cue& c : cues) c.text = std::regex_replace(c.text, std::regex("<[^>]*>|\\{[^}]*\\}"), "");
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
