// A "c608" caption track made by ffmpeg from an SCC file: every frame's
// captions come back as a CDP carrying the frame's CEA-608 pair.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "trv/glue/captions.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movtest {
namespace {

const char* kScc =
    "Scenarist_SCC V1.0\n\n00:00:00:00\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 d9ec ec80 942f 942f\n\n";

// Field-1 pairs of a caption data sample's CDP (0xFC triplets), or none.
std::vector<uint16_t> fieldOnePairs(TRVDataSample* data) {
  std::vector<uint16_t> pairs;
  const auto* b = static_cast<const uint8_t*>(data->getBuffer(0));
  int32_t offset = 0, length = 0;
  if (!trv::findCaptionAncPacket(b, data->getSize(0), &offset, &length, nullptr) || length < 9) return pairs;
  const uint8_t* cdp = b + offset;
  if (cdp[0] != 0x96 || cdp[1] != 0x69 || cdp[7] != 0x72) return pairs;
  const int count = cdp[8] & 0x1F;
  for (int k = 0; k < count && 9 + 3 * k + 2 < length; ++k) {
    const uint8_t* t = cdp + 9 + 3 * k;
    if (t[0] == 0xFC) pairs.push_back(uint16_t((t[1] << 8) | t[2]));
  }
  return pairs;
}

TEST(MovCaptions, C608TrackGivesOnePairPerFrame) {
  const auto file = captionMovie("mov_c608.mov", "320x180", 20, kScc, {"-use_editlist", "0"});
  TRVFileInfo* info = fileInfo(file);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->getCaptions(), 2);
  EXPECT_GT(info->getStreamId(3, 0), 0);
  info->release();

  TRVReader* r = reader(file);
  ASSERT_NE(r, nullptr);
  const std::vector<uint16_t> expected = {0x9420, 0x9420, 0x94ae, 0x94ae, 0x9452, 0x9452, 0x97a1,
                                          0x97a1, 0xc845, 0xd9ec, 0xec80, 0x942f, 0x942f};
  for (int32_t f = 0; f < 16; ++f) {
    TRVSample* s = nullptr;
    ASSERT_EQ(r->read(f, &s, 4), kStatusOk) << f;
    ASSERT_NE(s->getData(), nullptr);
    const auto pairs = fieldOnePairs(s->getData());
    ASSERT_EQ(pairs.size(), 1u) << f;
    EXPECT_EQ(pairs[0], f < 13 ? expected[f] : 0x8080) << f;
    s->release();
  }
  r->release();
}

// ffmpeg writes a cue as one sample that covers its frames and ends the
// track with the last cue: the captions end neither the essence nor the
// chain's reads before the picture's last frame.
TEST(MovCaptions, AC608TrackOfFewSamplesLeavesThePictureWhole) {
  const auto file = captionMovie("mov_c608_short.mov", "64x64", 20, kScc);
  TRVFileInfo* info = fileInfo(file);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->getDuration(), 20);
  EXPECT_EQ(info->getEssenceDuration(), info->getStartOffset() + 20);
  info->release();
  TRVReader* r = reader(file);
  ASSERT_NE(r, nullptr);
  TRVSample* last = nullptr;
  ASSERT_EQ(r->read(19, &last, 7), kStatusOk);
  EXPECT_NE(last->getVideo(), nullptr);
  EXPECT_NE(last->getData(), nullptr);
  last->release();
  r->release();
}

// Cues of an SCC file muxed by ffmpeg (caption time scale 1000 against
// 30000/1001 video) start on the frames their time codes name, one pair per
// frame; no pair spills into another cue's frames.
TEST(MovCaptions, C608CuesLandOnTheirTimecodeFrames) {
  const auto file = captionMovie("mov_c608_cues.mov", "64x64", 90,
                                 "Scenarist_SCC V1.0\n\n"
                                 "00:00:00:00\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 d9ec ec80 942f 942f\n\n"
                                 "00:00:01:00\t9420 9420 94ae 94ae 9452 9452 5745 ecec 942f 942f\n\n"
                                 "00:00:02:00\t942c 942c\n\n"
                                 "00:00:02:20\t942c 942c\n\n");
  // ffmpeg's own packet times of the cues, in milliseconds.
  const std::string times = fx::ffprobe(file, {"-v", "error", "-select_streams", "s:0", "-show_entries",
                                               "packet=pts", "-of", "csv=p=0"});
  EXPECT_EQ(times.substr(0, 11), "0\n1000\n2000");
  struct Cue {
    int32_t frame;  // the time code's frame at 30 frames per second
    std::vector<uint16_t> pairs;
  };
  const std::vector<Cue> cues = {
      {0, {0x9420, 0x9420, 0x94ae, 0x94ae, 0x9452, 0x9452, 0x97a1, 0x97a1, 0xc845, 0xd9ec, 0xec80, 0x942f, 0x942f}},
      {30, {0x9420, 0x9420, 0x94ae, 0x94ae, 0x9452, 0x9452, 0x5745, 0xecec, 0x942f, 0x942f}},
      {60, {0x942c, 0x942c}},
  };
  std::vector<uint16_t> expected(70, 0x8080);
  for (const Cue& c : cues)
    for (size_t k = 0; k < c.pairs.size(); ++k) expected[c.frame + k] = c.pairs[k];
  TRVReader* r = reader(file);
  ASSERT_NE(r, nullptr);
  for (int32_t f = 0; f < 70; ++f) {
    TRVSample* s = nullptr;
    ASSERT_EQ(r->read(f, &s, 4), kStatusOk) << f;
    ASSERT_NE(s->getData(), nullptr);
    const auto pairs = fieldOnePairs(s->getData());
    ASSERT_EQ(pairs.size(), 1u) << f;
    EXPECT_EQ(pairs[0], expected[f]) << f;
    s->release();
  }
  r->release();
}

// A movie whose box comes first, cut short inside its caption track's last
// cue: that cue's frames are a read error, not silent ones, while the frames
// before it read as they did. The same samples under a "c708" entry (each
// sample one box, one sample a frame) lose their second and third samples,
// and frames past the track's end still carry padding.
TEST(MovCaptions, CaptionsACutShortFileLostAreAReadError) {
  const auto whole = captionMovie("mov_c608_faststart.mov", "64x64", 90,
                                  "Scenarist_SCC V1.0\n\n"
                                  "00:00:00:00\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 942f 942f\n\n"
                                  "00:00:02:00\t942c 942c\n\n"
                                  "00:00:02:20\t942c 942c\n\n",
                                  {"-movflags", "+faststart"});
  const std::string positions = fx::ffprobe(whole, {"-v", "error", "-select_streams", "s:0", "-show_entries",
                                                    "packet=pos", "-of", "csv=p=0"});
  const size_t newline = positions.find('\n');
  ASSERT_NE(newline, std::string::npos) << positions;
  const long second = std::stol(positions.substr(newline + 1));
  const std::string bytes = fx::readFile(whole);
  ASSERT_LT(size_t(second), bytes.size());
  ASSERT_LT(bytes.find("moov"), size_t(second)) << "the movie box must come first";

  vorlan::test::TempDir dir;
  const std::string kept = bytes.substr(0, size_t(second) + 1);
  std::string asC708 = kept;
  const size_t entry = asC708.find("c608");
  ASSERT_NE(entry, std::string::npos);
  asC708.replace(entry, 4, "c708");
  const struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::pair<int32_t, TRVStatus>> reads;  // frame, status
  } cases[] = {
      {"c608", kept, {{0, kStatusOk}, {59, kStatusOk}, {60, kStatusReadError}, {89, kStatusReadError}}},
      {"c708", asC708, {{0, kStatusOk}, {1, kStatusReadError}, {2, kStatusReadError}, {3, kStatusOk}, {89, kStatusOk}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = dir / (std::string(c.what) + "_cut.mov");
    fx::writeFile(file, c.bytes);
    TRVReader* r = reader(file);
    ASSERT_NE(r, nullptr);
    for (const auto& [frame, status] : c.reads) {
      TRVSample* s = nullptr;
      EXPECT_EQ(r->read(frame, &s, 4), status) << frame;
      trv::safeRelease(&s);
    }
    r->release();
  }
}

}  // namespace
}  // namespace movtest

namespace movtest {
namespace {

// One cue a frame, as an SCC file numbers them at 30 frames a second:
// FFmpeg times them 33 ms apart against 29.97 video, so now and then two
// cues fall on one frame. Each cue's pair still gets a frame of its own, in
// order, the later cue waiting for the frame after the earlier one's pairs
// (a frame never carries the sum of two pairs).
TEST(MovCaptions, C608CuesOnOneFrameFollowEachOther) {
  constexpr int32_t kCues = 240;
  auto pairOf = [](int32_t k) { return uint16_t(((0x81 + k % 120) << 8) | (0x81 + k / 120)); };
  std::string scc = "Scenarist_SCC V1.0\n";
  char line[40];
  for (int32_t k = 0; k < kCues; ++k) {
    std::snprintf(line, sizeof line, "\n00:00:%02d:%02d\t%04x\n", k / 30, k % 30, pairOf(k));
    scc += line;
  }
  const auto file = captionMovie("mov_c608_crowded.mov", "64x64", kCues + 10, scc);
  TRVReader* r = reader(file);
  ASSERT_NE(r, nullptr);
  // The last cue has no duration in FFmpeg's file; the ones before it are checked.
  for (int32_t f = 0; f < kCues - 1; ++f) {
    TRVSample* s = nullptr;
    ASSERT_EQ(r->read(f, &s, 4), kStatusOk) << f;
    const auto pairs = fieldOnePairs(s->getData());
    ASSERT_EQ(pairs.size(), 1u) << f;
    EXPECT_EQ(pairs[0], pairOf(f)) << f;
    s->release();
  }
  r->release();
}

}  // namespace
}  // namespace movtest

namespace movtest {
namespace {

// A movie's last track given a new edit list, entries (duration in movie
// time, media time; -1 an empty edit): the "elst" box is rewritten and the
// boxes around it resized. The movie box must come after the media data so
// that no chunk offset moves.
std::string withLastTrackEdits(std::string bytes, const std::vector<std::pair<uint32_t, int32_t>>& edits) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto sizeAt = [&](size_t at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
  };
  const size_t elst = bytes.rfind("elst") - 4;
  std::string box = be32(0) + be32(uint32_t(edits.size()));
  for (const auto& [duration, media] : edits) box += be32(duration) + be32(uint32_t(media)) + be32(0x10000);
  box = be32(uint32_t(box.size() + 8)) + "elst" + box;
  const uint32_t old = sizeAt(elst);
  for (const char* parent : {"edts", "trak", "moov"}) {
    const size_t at = bytes.rfind(parent, elst) - 4;
    const std::string size = be32(sizeAt(at) + uint32_t(box.size()) - old);
    bytes.replace(at, 4, size);
  }
  return bytes.replace(elst, old, box);
}

// A caption track's edit list puts its media on the movie's time line as
// ffprobe does: the first edit's media time is shown at the movie time where
// the leading empty edits end, and cues before it are not shown. Each cue
// ffprobe keeps starts on the frame of its time, its pairs one a frame.
TEST(MovCaptions, C608CuesFollowTheCaptionTracksEditList) {
  const auto made = captionMovie("mov_c608_cues.mov", "64x64", 90,
                                 "Scenarist_SCC V1.0\n\n"
                                 "00:00:00:00\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 d9ec ec80 942f 942f\n\n"
                                 "00:00:01:00\t9420 9420 94ae 94ae 9452 9452 5745 ecec 942f 942f\n\n"
                                 "00:00:02:00\t942c 942c\n\n"
                                 "00:00:02:20\t942c 942c\n\n");
  const std::string bytes = fx::readFile(made);
  ASSERT_LT(bytes.find("mdat"), bytes.find("moov"));
  ASSERT_LT(bytes.rfind("clcp"), bytes.size());
  ASSERT_GT(bytes.rfind("clcp"), bytes.rfind("elst")) << "the caption track must be the last";
  // Each edit list below runs past the last cue, at 2.66 s.
  // The cues by their number of pairs (ffprobe's packets hold three bytes a pair).
  const std::map<size_t, std::vector<uint16_t>> cues = {
      {13, {0x9420, 0x9420, 0x94ae, 0x94ae, 0x9452, 0x9452, 0x97a1, 0x97a1, 0xc845, 0xd9ec, 0xec80, 0x942f, 0x942f}},
      {10, {0x9420, 0x9420, 0x94ae, 0x94ae, 0x9452, 0x9452, 0x5745, 0xecec, 0x942f, 0x942f}},
      {2, {0x942c, 0x942c}},
  };
  const struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, int32_t>> edits;  // movie time scale 1000, caption media 1000
  } cases[] = {
      {"media from 0", {{3000, 0}}},
      {"media from the second cue", {{3000, 1000}}},
      {"media from the second cue, half a second late", {{500, -1}, {3000, 1000}}},
      {"media from 0, half a second late", {{500, -1}, {3000, 0}}},
  };
  vorlan::test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = dir / "edited.mov";
    fx::writeFile(file, withLastTrackEdits(bytes, c.edits));
    const std::string packets = fx::ffprobe(file, {"-v", "error", "-select_streams", "s:0", "-show_entries",
                                                   "packet=pts,size,flags", "-of", "csv=p=0"});
    std::vector<uint16_t> expected(90, 0x8080);
    size_t shown = 0;
    for (size_t at = 0; at < packets.size();) {
      const size_t end = packets.find('\n', at);
      const std::string line = packets.substr(at, end - at);
      at = end == std::string::npos ? packets.size() : end + 1;
      long pts = 0, size = 0;
      char flags[8] = {};
      ASSERT_EQ(std::sscanf(line.c_str(), "%ld,%ld,%7s", &pts, &size, flags), 3) << line;
      if (std::string(flags).find('D') != std::string::npos) continue;
      ASSERT_EQ(cues.count(size_t(size / 3)), 1u) << line;
      // Milliseconds to the nearest frame at 30000/1001.
      const long frame = (pts * 60 + 1001) / 2002;
      const auto& pairs = cues.at(size_t(size / 3));
      for (size_t k = 0; k < pairs.size() && frame + long(k) < 90; ++k) expected[size_t(frame) + k] = pairs[k];
      ++shown;
    }
    ASSERT_GE(shown, 3u) << packets;
    TRVReader* r = reader(file);
    ASSERT_NE(r, nullptr);
    for (int32_t f = 0; f < 90; ++f) {
      TRVSample* s = nullptr;
      ASSERT_EQ(r->read(f, &s, 4), kStatusOk) << f;
      const auto pairs = fieldOnePairs(s->getData());
      ASSERT_EQ(pairs.size(), 1u) << f;
      EXPECT_EQ(pairs[0], expected[size_t(f)]) << f;
      s->release();
    }
    r->release();
  }
}

}  // namespace
}  // namespace movtest
