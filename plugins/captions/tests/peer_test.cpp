// The caption files against FFmpeg (its scc demuxer and muxer, its mcc
// demuxer, cc_dec) and MediaInfo.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "caption_testing.h"
#include "trv/glue/timecode.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace captiontest {
namespace {

namespace fs = std::filesystem;
namespace vt = vorlan::test;

// Two pop-on captions as caption tools write them: control codes twice.
const char* kSourceScc =
    "Scenarist_SCC V1.0\r\n\r\n"
    "00:00:00:00\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 d9ec ec80 942f 942f\r\n\r\n"
    "00:00:02:00\t942c 942c\r\n\r\n"
    "00:00:03:00\t9420 9420 94ae 94ae 94d0 94d0 5745 ecec 942f 942f\r\n\r\n"
    "00:00:05:00\t942c 942c\r\n\r\n";
constexpr int32_t kSourceFrames = 160;

std::vector<std::string> cueTexts(const std::vector<Cue>& cues) {
  std::vector<std::string> texts;
  for (const Cue& c : cues) texts.push_back(c.text);
  return texts;
}

// Frames of a MediaInfo time in seconds at 29.97.
int64_t mediaInfoFrame(const std::string& seconds) { return std::llround(std::stod(seconds) * 30000.0 / 1001.0); }

// The source SCC read by our reader at 29.97 and written by a writer.
void sccThroughReader(const fs::path& source, TRVFilter* writer, TRVFileInfo* info) {
  TRVReader* reader = sccReader(source);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(sendFrameRate(reader, 30000, 1001), kStatusOk);
  ASSERT_EQ(sendFileInfo(writer, info), kStatusOk);
  std::vector<TRVSample*> samples = readFrames(reader, kSourceFrames);
  EXPECT_EQ(runWriter(writer, samples), kStatusOk);
  releaseAll(samples);
  reader->release();
}

TEST(CaptionPeers, FfmpegSeesOurFramesThroughMcc) {
  vt::TempDir dir("caption-peers");
  writeText(dir / "source.scc", kSourceScc);
  TRVFilter* writer = mccWriter(dir / "out.mcc");
  RateFileInfo info(30000, 1001, 30, 0);
  sccThroughReader(dir / "source.scc", writer, &info);
  writer->release();

  const std::vector<Cue> ours = srtCues(ffmpegOutput(dir / "out.mcc", {"-f", "srt", "-"}));
  const std::vector<Cue> peer = srtCues(ffmpegOutput(dir / "source.scc", {"-f", "srt", "-"}));
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(cueTexts(ours), cueTexts(peer));
  // The MCC demuxer times each line at its own frame (time base 1/30).
  const auto media = mediaInfoText(dir / "source.scc");
  EXPECT_EQ(std::llround(ours.front().startMs * 30 / 1000.0), mediaInfoFrame(media.at("Duration_Start")));
  EXPECT_EQ(std::llround(ours.back().endMs * 30 / 1000.0), mediaInfoFrame(media.at("Duration_End")));
}

// An SCC file muxed by ffmpeg into a "c608" MOV, and what it gives back.
struct C608Movie {
  fs::path movie, scc;
};
C608Movie c608Movie(const fs::path& source) {
  const fs::path picture = vt::fixture({"captions_picture_2997.mov",
                                        {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=30000/1001", "-frames:v",
                                         std::to_string(kSourceFrames), "-c:v", "prores_ks"}});
  C608Movie m{source.parent_path() / "c608.mov", source.parent_path() / "ffmpeg.scc"};
  for (const auto& args : {std::vector<std::string>{"-i", picture.string(), "-i", source.string(), "-map", "0:v",
                                                    "-map", "1:s", "-c", "copy", m.movie.string()},
                           std::vector<std::string>{"-i", m.movie.string(), "-map", "0:s", "-c", "copy", m.scc.string()}}) {
    std::vector<std::string> all = {"-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const vt::RunResult run = vt::runProgram("/usr/bin/ffmpeg", all);
    EXPECT_EQ(run.rawStatus, 0) << run.err;
  }
  return m;
}

// Every pair of an SCC text at its frame at 30 frames per second.
std::map<int64_t, uint16_t> pairsByFrame(const std::string& scc) {
  std::map<int64_t, uint16_t> pairs;
  std::istringstream in(scc);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 12 || line[2] != ':') continue;
    int64_t frame = ((std::stoll(line.substr(0, 2)) * 60 + std::stoll(line.substr(3, 2))) * 60 +
                     std::stoll(line.substr(6, 2))) * 30 + std::stoll(line.substr(9, 2));
    std::istringstream words(line.substr(12));
    for (std::string word; words >> word;) pairs[frame++] = static_cast<uint16_t>(std::stoi(word, nullptr, 16));
  }
  return pairs;
}

TEST(CaptionPeers, SccWrittenByFfmpegReadsFully) {
  vt::TempDir dir("caption-peers");
  writeText(dir / "source.scc", kSourceScc);
  const C608Movie m = c608Movie(dir / "source.scc");
  const std::map<int64_t, uint16_t> expected = pairsByFrame(vt::readFile(m.scc));
  ASSERT_GE(expected.size(), 20u);
  TRVReader* reader = sccReader(m.scc);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(sendFrameRate(reader, 30000, 1001), kStatusOk);
  for (int32_t f = 0; f < kSourceFrames; ++f) {
    TRVSample* s = nullptr;
    ASSERT_EQ(reader->read(f, &s, 4), kStatusOk);
    const auto it = expected.find(f);
    EXPECT_EQ(fieldOnePair(s), it == expected.end() ? 0x8080 : it->second) << f;
    s->release();
  }
  reader->release();
}

// A run of frames across midnight through each writer and back through its
// reader: every pair at its own frame, the lines after midnight on the next
// day. FFmpeg's scc demuxer (29.97 only) times each drop-frame line within
// a frame of its time code's clock time, the lines after midnight at the
// day's start.
TEST(CaptionPeers, FilesCrossingMidnightReadBackFrameForFrame) {
  struct Case {
    const char* extension;
    int32_t numerator, denominator, timebase, drop;
  };
  const Case cases[] = {{"scc", 30000, 1001, 30, 1}, {"scc", 25, 1, 25, 0},
                        {"mcc", 30000, 1001, 30, 1}, {"mcc", 25, 1, 25, 0}};
  constexpr int32_t kFrames = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + " at " + std::to_string(c.timebase));
    const auto day = static_cast<int32_t>(trv::framesPerDay(c.timebase, c.drop != 0));
    const int32_t start = day - kFrames / 2;
    vt::TempDir dir("caption-peers");
    const fs::path file = dir / (std::string("out.") + c.extension);
    const bool scc = c.extension == std::string("scc");
    TRVFilter* writer = scc ? sccWriter(file) : mccWriter(file);
    RateFileInfo info(c.numerator, c.denominator, c.timebase, c.drop, start);
    ASSERT_EQ(sendFileInfo(writer, &info), kStatusOk);
    std::vector<TRVSample*> samples;
    for (int32_t i = 0; i < kFrames; ++i) {
      samples.push_back(pairSample(start + i, i % 2 == 0 ? static_cast<uint16_t>(0xc1c1 + i * 0x0101) : 0x8080));
    }
    ASSERT_EQ(runWriter(writer, samples), kStatusOk);
    writer->release();
    TRVReader* reader = scc ? sccReader(file) : mccReader(file);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(sendFileInfo(reader, &info), kStatusOk);
    const std::vector<TRVSample*> read = readFrames(reader, kFrames);
    ASSERT_EQ(read.size(), samples.size());
    for (int32_t i = 0; i < kFrames; ++i) EXPECT_EQ(fieldOnePair(read[i]), fieldOnePair(samples[i])) << i;
    std::vector<TRVSample*> owned = read;
    releaseAll(owned);
    reader->release();
    if (scc && c.drop != 0) {
      std::multiset<int64_t> peer;
      for (const PeerPacket& p : peerPackets(file)) peer.insert(p.pts);
      ASSERT_EQ(peer.size(), static_cast<size_t>(kFrames / 2));
      for (int32_t i = 0; i < kFrames; i += 2) {
        // Its drop-frame time code read as a clock time.
        const trv::TimeFields t = trv::framesToTimecode(start + i < day ? start + i : start + i - day, 30, true);
        const double ms = ((t.hours * 60.0 + t.minutes) * 60.0 + t.seconds + t.frames / 30.0) * 1000.0;
        const auto near = peer.lower_bound(static_cast<int64_t>(ms) - 34);
        EXPECT_TRUE(near != peer.end() && *near <= static_cast<int64_t>(ms) + 34) << i;
      }
    }
    releaseAll(samples);
  }
}

// What the peers read from an SCC file: FFmpeg's cue texts and MediaInfo's
// event counts and kinds.
struct SccReading {
  std::vector<std::string> texts;
  std::map<std::string, std::string> counts;
};
SccReading readingOf(const fs::path& file) {
  SccReading reading{cueTexts(srtCues(ffmpegOutput(file, {"-f", "srt", "-"}))), {}};
  for (const auto& [key, value] : mediaInfoText(file)) {
    if (key.rfind("Events_", 0) == 0 || key.rfind("Lines_", 0) == 0 || key == "FirstDisplay_Type" || key == "Format")
      reading.counts[key] = value;
  }
  return reading;
}

TEST(CaptionPeers, SccWriterFromTheMovReaderAndFromOurSccReader) {
  vt::TempDir dir("caption-peers");
  writeText(dir / "source.scc", kSourceScc);
  const C608Movie m = c608Movie(dir / "source.scc");
  const SccReading movie = readingOf(m.scc);
  ASSERT_EQ(movie.texts.size(), 2u);
  {
    TRVFileInfo* info = movFileInfo(m.movie);
    ASSERT_NE(info, nullptr);
    TRVReader* reader = movReader(m.movie);
    ASSERT_NE(reader, nullptr);
    TRVFilter* writer = sccWriter(dir / "from_mov.scc");
    ASSERT_EQ(sendFileInfo(writer, info), kStatusOk);
    std::vector<TRVSample*> samples = readFrames(reader, kSourceFrames);
    EXPECT_EQ(runWriter(writer, samples), kStatusOk);
    releaseAll(samples);
    writer->release();
    reader->release();
    info->release();
    const SccReading ours = readingOf(dir / "from_mov.scc");
    EXPECT_EQ(ours.texts, movie.texts);
    EXPECT_EQ(ours.counts, movie.counts);
    // The movie lost the source's last pairs (ffmpeg's c608 muxing drops
    // the final cue), yet its captions, counts and kinds are the source's.
    const SccReading source = readingOf(dir / "source.scc");
    EXPECT_EQ(ours.texts, source.texts);
    EXPECT_EQ(ours.counts, source.counts);
  }
  {
    TRVFilter* writer = sccWriter(dir / "from_scc.scc");
    RateFileInfo info(30000, 1001, 30, 0);
    sccThroughReader(dir / "source.scc", writer, &info);
    writer->release();
    const SccReading source = readingOf(dir / "source.scc");
    const SccReading ours = readingOf(dir / "from_scc.scc");
    EXPECT_EQ(ours.texts, source.texts);
    EXPECT_EQ(ours.counts, source.counts);
    EXPECT_EQ(mediaInfoText(dir / "from_scc.scc").at("Duration_Start"), mediaInfoText(dir / "source.scc").at("Duration_Start"));
  }
}

// A CDP at 29.97 whose DTVCC triplets carry bytes.
Bytes cdpWithDtvcc(uint16_t sequence, const Bytes& triplets) {
  Bytes cdp = {0x96, 0x69, 0, 0x4F, 0x43, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0x72,
               static_cast<uint8_t>(0xE0 | triplets.size() / 3)};
  cdp.insert(cdp.end(), triplets.begin(), triplets.end());
  cdp.insert(cdp.end(), {0x74, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)});
  cdp[2] = static_cast<uint8_t>(cdp.size() + 1);
  uint8_t sum = 0;
  for (uint8_t b : cdp) sum = static_cast<uint8_t>(sum + b);
  cdp.push_back(static_cast<uint8_t>(-sum));
  Bytes packet = {0x61, 0x01, 0x00, 0x09, static_cast<uint8_t>(cdp.size())};
  packet.insert(packet.end(), cdp.begin(), cdp.end());
  return packet;
}

TEST(CaptionPeers, FfmpegsMccDemuxerReturnsTheTripletsWeWrote) {
  vt::TempDir dir("caption-peers");
  std::vector<TRVSample*> samples;
  for (int32_t f = 0; f < 40; ++f) samples.push_back(pairSample(f, f % 7 == 0 ? 0x9420 : 0x8080));
  // Bytes A0 0B inside a DTVCC triplet, zeros at odd text positions.
  samples.push_back(ancSample(40, cdpWithDtvcc(40, {0xFC, 0x80, 0x80, 0xFD, 0x80, 0x80, 0xFF, 0xA0, 0x0B, 0xFE, 0x00,
                                                    0x0A, 0xFA, 0x00, 0x00, 0xFE, 0x10, 0x00})));
  TRVFilter* writer = mccWriter(dir / "out.mcc");
  RateFileInfo info(30000, 1001, 30, 0);
  ASSERT_EQ(sendFileInfo(writer, &info), kStatusOk);
  ASSERT_EQ(runWriter(writer, samples), kStatusOk);
  writer->release();
  const std::vector<PeerPacket> packets = peerPackets(dir / "out.mcc");
  ASSERT_EQ(packets.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(packets[i].pts, samples[i]->getTimecode()) << i;
    EXPECT_EQ(packets[i].bytes, ccTriplets(samples[i])) << i;
  }
  EXPECT_NE(vt::readFile(dir / "out.mcc").find("\tT1fS1f4f43Z2872e6QRffa00bfeZ0aGfe10Z74Z28"), std::string::npos);
  // Our reader gives back the same packets.
  TRVReader* reader = mccReader(dir / "out.mcc");
  ASSERT_NE(reader, nullptr);
  for (size_t i = 0; i < samples.size(); ++i) {
    TRVSample* s = nullptr;
    ASSERT_EQ(reader->read(static_cast<int32_t>(i), &s, 4), kStatusOk);
    EXPECT_EQ(dataBytes(s), dataBytes(samples[i])) << i;
    s->release();
  }
  reader->release();
  releaseAll(samples);
}

// Lines as other tools write them: every code letter FFmpeg reads as the
// header's table does, LF and CR LF, with and without the CDP and ANC
// checksums, blank lines between lines, two lines with one time code, and
// lines of AFD packets beside the caption packets of their frames.
const char* kHandMcc =
    "File Format=MacCaption_MCC V1.0\r\n\r\n"
    "//     Time Code Rate=[24, 25, 30, 30DF, 50, 60]\r\n"
    "Time Code Rate=30\r\n\r\n"
    "00:00:00:00\tT49S494f43ZZ72f4fc9420ROO74ZZ0bab\r\n"
    "00:00:00:01\tT49S494f43Z0172f4fc9420RGHIJKLMN74Z01\n"
    "00:00:00:01\t410508Z08ZZZZZZZ0a\n"
    "\n\r\n"
    "00:00:00:02\t410508Z08ZZZZZZZ0a\r\n"
    "00:00:00:02\tT49S494f43Z0272f4PQROfe1234fe5678L74Z02\r\n"
    "00:00:00:04\t6101499669494f43000472f4fc94aeRfe000aOHfa0000fa0000fa0000fa0000fa0000fa0000740004\n"
    "00:00:00:04\tT49S494f43Z0472f4fc942fROO74Z04\r\n"
    "00:00:00:05\tT49S494F43Z0572F4FC942CROO74Z05AABB\r\n";

TEST(CaptionPeers, OurMccReaderGivesEachFrameThePacketFfmpegExtracts) {
  vt::TempDir dir("caption-peers");
  writeText(dir / "hand.mcc", kHandMcc);
  const std::vector<PeerPacket> packets = peerPackets(dir / "hand.mcc");
  ASSERT_EQ(packets.size(), 6u);
  // Of two lines with one time code, the last is the frame's.
  std::map<int64_t, Bytes> byFrame;
  for (const PeerPacket& p : packets) byFrame[p.pts] = p.bytes;
  TRVReader* reader = mccReader(dir / "hand.mcc");
  ASSERT_NE(reader, nullptr);
  for (int32_t f = 0; f < 7; ++f) {
    TRVSample* s = nullptr;
    ASSERT_EQ(reader->read(f, &s, 4), kStatusOk);
    const auto it = byFrame.find(f);
    EXPECT_EQ(ccTriplets(s), it == byFrame.end() ? Bytes{} : it->second) << f;
    s->release();
  }
  reader->release();
}

}  // namespace
}  // namespace captiontest
