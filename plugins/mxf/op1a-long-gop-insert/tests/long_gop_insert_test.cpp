// The long-GOP insert writer on FFmpeg's XDCAM HD 422 OP1a files: a GOP of
// new frames replaces a GOP of the target; FFmpeg decodes the file cleanly,
// every packet outside the GOP is the target's, the GOP's packets are the new
// frames, seeks land on the same pictures as a sequential decode, and our
// reader reads the new frames. Behind an insert into FFmpeg's open GOPs the
// next GOP's header says its link is broken. An insert that does not fit or
// does not begin at a GOP leaves the file as it was. Sound inserted alone or
// with new pictures replaces its routed channel two samples late and nothing
// else. The new pictures carry the target's bit_rate_value.
#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ffmpeg_media.h"
#include "long_gop_insert_writer.h"
#include "op1a_file_info.h"
#include "op1a_reader.h"
#include "trv/glue/chain_filter.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "vorlan/bitstream/mpeg2_picture_analysis.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/testsupport/end_status_filter.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::op1axdcam {
namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

std::vector<uint8_t> bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Coded frames of another picture, XDCAM HD 422 at a bit rate of its own,
// in closed GOPs (FFmpeg makes 10 frames of -g 12, 4 frames of -g 6) or in
// FFmpeg's default open ones (with -g 6 at coded 0 (closed), 4, 10, 16, 22).
fx::FixtureRecipe sourceRecipe(const std::string& rate, const std::string& gop = "12", bool closed = true,
                               const std::string& seconds = "1.0") {
  return {"long_gop_source_" + rate + (gop == "12" ? "" : "_g" + gop) + (closed ? "" : "_open") +
              (seconds == "1.0" ? "" : "_" + seconds + "s") + ".mxf",
          {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25", "-t", seconds, "-c:v", "mpeg2video", "-pix_fmt",
           "yuv422p", "-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize", "17825792", "-g", gop, "-bf", "2",
           "-top", "1", "-flags", closed ? "+ildct+ilme+cgop" : "+ildct+ilme", "-sc_threshold", "1000000000", "-f",
           "mxf"}};
}

// count coded frames of the source from coded frame `from` on.
std::vector<std::vector<uint8_t>> sourceFrames(const std::string& rate, uint32_t count, const std::string& gop = "12",
                                               bool closed = true, uint32_t from = 0) {
  const fs::path file = fx::fixture(sourceRecipe(rate, gop, closed, count + from > 25 ? "5.0" : "1.0"));
  op1a::Op1aReader core;
  if (!core.open(file)) throw std::runtime_error("no source");
  std::vector<std::vector<uint8_t>> out(count);
  for (uint32_t i = 0; i < count; ++i)
    if (!core.readPicture(from + i, out[i])) throw std::runtime_error("no source frame");
  return out;
}

// The byte of a frame's GOP header with the closed_gop (0x40) and
// broken_link (0x20) bits, or -1.
int64_t gopFlagsByte(const std::vector<uint8_t>& frame) {
  for (size_t i = 0; i + 7 < frame.size(); ++i)
    if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0xB8) return int64_t(i + 7);
  return -1;
}

// The frames as the writer lays them into the target: their sequence
// headers carry the target's bit_rate_value (which differs from theirs).
std::vector<std::vector<uint8_t>> withBitRateOf(const fs::path& target, std::vector<std::vector<uint8_t>> frames) {
  op1a::Op1aReader core;
  std::vector<uint8_t> picture;
  if (!core.open(target) || !core.readPicture(0, picture)) throw std::runtime_error("no target");
  const uint32_t rate = bitstream::mpeg2ReadBitRateValue(picture.data(), uint32_t(picture.size()));
  EXPECT_EQ(rate, 50000000u / 400);
  EXPECT_NE(bitstream::mpeg2ReadBitRateValue(frames[0].data(), uint32_t(frames[0].size())), rate);
  for (auto& f : frames) bitstream::mpeg2WriteBitRateValue(f.data(), uint32_t(f.size()), rate);
  return frames;
}

// A writer on the target given its file info (of infoPath, the target when
// empty), the insert position and type.
TRVFilter* openWriter(const fs::path& target, op1a::Op1aFileInfo*& info, int32_t position, int32_t type,
                      const fs::path& infoPath = {}) {
  info = new op1a::Op1aFileInfo();
  if (!info->open((infoPath.empty() ? target : infoPath).wstring().c_str())) throw std::runtime_error("no file info");
  TRVFilter* writer = nullptr;
  if (trv::createOpenedObject<LongGopInsertWriter>(&writer, vorlan::fromUtf8(target.string()).c_str(),
                                                   [](LongGopInsertWriter& w, const wchar_t* p) { return w.open(p); }) !=
      0)
    throw std::runtime_error("no writer");
  TRVProperty r;
  r.put(trv::prop::FileInfo{kPropFileInfo, info});
  writer->setProperty(&r);
  r.put(trv::prop::InsertPosition{kPropInsertPosition, position});
  writer->setProperty(&r);
  r.put(trv::prop::InsertType{kPropInsertType, type});
  writer->setProperty(&r);
  return writer;
}

TRVDataSample* dataOf(const std::vector<uint8_t>* bytes) {
  if (bytes == nullptr) return nullptr;
  TRVDataSample* d = nullptr;
  const uint32_t sizes[] = {uint32_t(bytes->size())};
  trv::createDataSample(&d, nullptr, sizes, sizes, 1, nullptr, nullptr);
  std::copy(bytes->begin(), bytes->end(), static_cast<uint8_t*>(d->getBuffer(0)));
  return d;
}

// One frame's picture and sound (either may be absent) to the writer.
TRVStatus send(TRVFilter& writer, int32_t frame, const std::vector<uint8_t>* picture, const std::vector<uint8_t>* sound) {
  TRVDataSample* video = dataOf(picture);
  TRVDataSample* audio = dataOf(sound);
  TRVSample* sample = nullptr;
  trv::createSample(&sample, video, audio, nullptr, nullptr, 0, 0, 1000, frame, 0);
  if (video) video->release();
  if (audio) audio->release();
  const TRVStatus status = writer.process(sample);
  sample->release();
  return status;
}

// Ends the insert with the last status and releases the writer.
TRVStatus finish(TRVFilter* writer, op1a::Op1aFileInfo* info, TRVStatus last) {
  const TRVStatus end = writer->endOfStream(1, int32_t(last));
  writer->release();
  info->release();
  return last != 0 ? last : end;
}

// The filter behind the writer: the end status it is told.
using EndTold = vorlan::test::EndStatusFilter;

// told: when given, the end status the filter behind the writer is told;
// endWith: the end status of a run whose frames all went in.
TRVStatus insert(const fs::path& target, int32_t position, const std::vector<std::vector<uint8_t>>& frames,
                 int32_t* told = nullptr, TRVStatus endWith = kStatusOk) {
  op1a::Op1aFileInfo* info = nullptr;
  TRVFilter* writer = openWriter(target, info, position, kInsertVideo);
  auto* behind = new EndTold();
  writer->append(behind);
  TRVStatus last = 0;
  for (size_t f = 0; f < frames.size() && last == 0; ++f)
    last = send(*writer, int32_t(f), &frames[f], nullptr);
  const TRVStatus result = finish(writer, info, last != 0 ? last : endWith);
  if (told != nullptr) *told = behind->told;
  behind->release();
  return result;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty() && line[0] != '#') out.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// The packets' md5 sums, in file order (the sixth field of framemd5's lines;
// side data, as on the first packet, follows it).
std::vector<std::string> packetSums(const fs::path& file) {
  std::vector<std::string> out;
  for (const std::string& l : lines(op1a::test::ffmpegOutput(file, {"-map", "0:v", "-c", "copy", "-f", "framemd5"}))) {
    size_t at = 0;
    for (int field = 0; field < 5; ++field) at = l.find(',', at) + 1;
    const size_t from = l.find_first_not_of(' ', at);
    out.push_back(l.substr(from, l.find(',', from) - from));
  }
  return out;
}

std::vector<std::string> decodedSums(const fs::path& file, const std::vector<std::string>& before) {
  std::vector<std::string> args = {"-v", "error"};
  args.insert(args.end(), before.begin(), before.end());
  args.insert(args.end(), {"-i", file.string(), "-map", "0:v", "-f", "framemd5", "-"});
  std::vector<std::string> out;
  for (const std::string& l : lines(fx::runProgram("/usr/bin/ffmpeg", args).out)) out.push_back(l.substr(l.rfind(',') + 1));
  return out;
}

std::string explodeDecodeErrors(const fs::path& file) {
  return fx::runProgram("/usr/bin/ffmpeg",
                        {"-v", "error", "-err_detect", "explode", "-i", file.string(), "-map", "0:v", "-f", "null", "-"})
      .err;
}

// A seek into the new frames and one behind them land on the pictures a
// sequential decode gives (the rewritten index holds).
void expectSeeksDecodeAsSequential(const fs::path& file, const std::vector<std::string>& sequential) {
  for (const char* at : {"0.48", "0.96"}) {
    const auto seeked = decodedSums(file, {"-ss", at});
    ASSERT_FALSE(seeked.empty()) << at;
    ASSERT_LE(seeked.size(), sequential.size()) << at;
    const size_t skip = sequential.size() - seeked.size();
    for (size_t i = 0; i < seeked.size(); ++i) EXPECT_EQ(seeked[i], sequential[skip + i]) << at << " " << i;
  }
}

std::vector<uint8_t> trackPcm(const fs::path& file, int track) {
  const std::string out = op1a::test::ffmpegOutput(file, {"-map", "0:a:" + std::to_string(track), "-f", "s24le"});
  return {out.begin(), out.end()};
}

std::string md5Of(const std::vector<uint8_t>& bytes, const fs::path& dir) {
  const fs::path f = dir / "frame.m2v";
  std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const std::string out = fx::runProgram("/usr/bin/md5sum", {f.string()}).out;
  return out.substr(0, 32);
}

TEST(Op1aLongGopInsert, AGopOfNewFramesReplacesAGopOfTheTarget) {
  fx::TempDir dir;
  const fs::path target = dir / "target.mxf";
  fs::copy_file(fx::fixture(op1a::test::xdcamLongGop(true, 30)), target);
  const auto sizeBefore = fs::file_size(target);
  const auto before = packetSums(target);
  auto pictureTypes = [](const fs::path& file) {
    return lines(fx::ffprobe(file, {"-v", "error", "-select_streams", "v", "-show_entries", "frame=pict_type", "-of",
                                    "csv=p=0"}));
  };
  const auto typesBefore = pictureTypes(target);
  const auto sourceTypes = pictureTypes(fx::fixture(sourceRecipe("25M")));
  ASSERT_EQ(before.size(), 30u);
  // FFmpeg closes these GOPs every 10 frames: the target's GOPs begin at 0, 10 and 20.
  const auto source = sourceFrames("25M", 10);
  ASSERT_EQ(insert(target, 10, source), 0u);
  EXPECT_EQ(fs::file_size(target), sizeBefore);
  const auto frames = withBitRateOf(target, source);

  EXPECT_EQ(explodeDecodeErrors(target), "");
  const auto after = packetSums(target);
  ASSERT_EQ(after.size(), 30u);
  for (size_t f = 0; f < 30; ++f) {
    if (f >= 10 && f < 20)
      EXPECT_EQ(after[f], md5Of(frames[f - 10], dir.path())) << f;
    else
      EXPECT_EQ(after[f], before[f]) << f;
  }
  // Picture types in display order: the target's, with the new GOP's in the middle.
  ASSERT_EQ(typesBefore.size(), 30u);
  ASSERT_GE(sourceTypes.size(), 10u);
  std::vector<std::string> expected(typesBefore.begin(), typesBefore.begin() + 10);
  expected.insert(expected.end(), sourceTypes.begin(), sourceTypes.begin() + 10);
  expected.insert(expected.end(), typesBefore.begin() + 20, typesBefore.end());
  EXPECT_EQ(pictureTypes(target), expected);
  const auto sequential = decodedSums(target, {});
  ASSERT_EQ(sequential.size(), 30u);
  expectSeeksDecodeAsSequential(target, sequential);
  // Our reader reads the new frames and the index entries of FFmpeg's form.
  op1a::Op1aReader core;
  ASSERT_TRUE(core.open(target));
  std::vector<uint8_t> picture;
  for (uint32_t f = 10; f < 20; ++f) {
    ASSERT_TRUE(core.readPicture(f, picture));
    EXPECT_EQ(picture, frames[f - 10]) << f;
  }
  EXPECT_EQ(core.indexFlags(10), 0xC0u);
}

// A run whose sound came from a WAV file ends with the WAV reader's end
// status, which counts as a whole run: the new GOP stays.
TEST(Op1aLongGopInsert, ARunEndedByAWavSourceKeepsItsFrames) {
  fx::TempDir dir;
  const fs::path target = dir / "target.mxf";
  fs::copy_file(fx::fixture(op1a::test::xdcamLongGop(true, 30)), target);
  const auto before = packetSums(target);
  ASSERT_EQ(before.size(), 30u);
  const auto source = sourceFrames("25M", 10);
  int32_t told = -1;
  EXPECT_EQ(insert(target, 10, source, &told, kStatusWaveReadError), kStatusWaveReadError);
  EXPECT_EQ(told, int32_t(kStatusWaveReadError));
  const auto frames = withBitRateOf(target, source);
  const auto after = packetSums(target);
  ASSERT_EQ(after.size(), 30u);
  for (size_t f = 10; f < 20; ++f) EXPECT_EQ(after[f], md5Of(frames[f - 10], dir.path())) << f;
  EXPECT_EQ(after[0], before[0]);
}

// FFmpeg leaves no room in its packages; a smaller GOP laid in first leaves
// a fill item behind it. A larger GOP inserted before that one then moves it
// back into the fill: the GOP at 0 takes frames of 60 Mb/s, the one at 10
// (25 Mb/s) moves, the one at 20 stays where it was.
// The frames are laid as they come: the heap the writer takes while it runs
// is the same for an insert of ten GOPs as for one of one, well below the
// bytes of the new pictures; the result is the same as for a short insert,
// every new packet in place and everything else the target's.
TEST(Op1aLongGopInsert, ALongInsertTakesNoMoreMemoryThanAShortOne) {
  fx::TempDir dir;
  const fs::path target = dir / "target.mxf";
  fs::copy_file(fx::fixture(op1a::test::xdcamLongGop(true, 120)), target);
  const auto before = packetSums(target);
  ASSERT_EQ(before.size(), 120u);
  auto grownBy = [&](const std::vector<std::vector<uint8_t>>& frames) {
    op1a::Op1aFileInfo* info = nullptr;
    const size_t base = mallinfo2().uordblks;
    size_t peak = base;
    TRVFilter* writer = openWriter(target, info, 10, kInsertVideo);
    TRVStatus last = 0;
    for (size_t f = 0; f < frames.size() && last == 0; ++f) {
      last = send(*writer, int32_t(f), &frames[f], nullptr);
      peak = std::max(peak, size_t(mallinfo2().uordblks));
    }
    EXPECT_EQ(finish(writer, info, last), 0u);
    return peak - base;
  };
  const auto source = sourceFrames("25M", 100);
  size_t newBytes = 0;
  for (const auto& f : source) newBytes += f.size();
  const size_t shortInsert = grownBy({source.begin(), source.begin() + 10});
  const size_t longInsert = grownBy(source);
  EXPECT_LT(longInsert, shortInsert + (2u << 20)) << shortInsert;
  EXPECT_LT(longInsert, newBytes / 8) << newBytes;

  const auto frames = withBitRateOf(target, source);
  const auto after = packetSums(target);
  ASSERT_EQ(after.size(), 120u);
  for (size_t f = 0; f < 120; ++f)
    EXPECT_EQ(after[f], f >= 10 && f < 110 ? md5Of(frames[f - 10], dir.path()) : before[f]) << f;
  EXPECT_EQ(explodeDecodeErrors(target), "");
  expectSeeksDecodeAsSequential(target, decodedSums(target, {}));
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".undo"), std::string::npos);
}

TEST(Op1aLongGopInsert, LargerFramesMoveThePackagesBehindIntoTheFillOfAnEarlierInsert) {
  fx::TempDir dir;
  const fs::path target = dir / "target.mxf";
  fs::copy_file(fx::fixture(op1a::test::xdcamLongGop(true, 30)), target);
  const auto sizeBefore = fs::file_size(target);
  const auto before = packetSums(target);
  const auto track0 = trackPcm(target, 0), track1 = trackPcm(target, 1);
  const auto small = sourceFrames("25M", 10), large = sourceFrames("60M", 10);
  ASSERT_EQ(insert(target, 10, small), 0u);
  int64_t offset20 = 0, offset10 = 0;
  {
    op1a::Op1aReader core;
    ASSERT_TRUE(core.open(target));
    offset10 = core.editUnitOffset(10);
    offset20 = core.editUnitOffset(20);
    std::vector<uint8_t> old;
    size_t oldBytes = 0, largeBytes = 0;
    for (uint32_t f = 0; f < 10; ++f) {
      ASSERT_TRUE(core.readPicture(f, old));
      oldBytes += old.size();
      largeBytes += large[f].size();
    }
    ASSERT_GT(largeBytes, oldBytes + 4096) << "the new GOP is larger than the old";
  }
  ASSERT_EQ(insert(target, 0, large), 0u);
  EXPECT_EQ(fs::file_size(target), sizeBefore);

  EXPECT_EQ(explodeDecodeErrors(target), "");
  const auto largeIn = withBitRateOf(target, large), smallIn = withBitRateOf(target, small);
  const auto after = packetSums(target);
  ASSERT_EQ(after.size(), 30u);
  for (size_t f = 0; f < 30; ++f)
    EXPECT_EQ(after[f], f < 10 ? md5Of(largeIn[f], dir.path()) : f < 20 ? md5Of(smallIn[f - 10], dir.path()) : before[f])
        << f;
  EXPECT_EQ(trackPcm(target, 0), track0);
  EXPECT_EQ(trackPcm(target, 1), track1);
  op1a::Op1aReader core;
  ASSERT_TRUE(core.open(target));
  EXPECT_GT(core.editUnitOffset(10), offset10);
  EXPECT_EQ(core.editUnitOffset(20), offset20);
  std::vector<uint8_t> picture;
  ASSERT_TRUE(core.readPicture(15, picture));
  EXPECT_EQ(picture, smallIn[5]);
  expectSeeksDecodeAsSequential(target, decodedSums(target, {}));
}

// FFmpeg's default long GOPs are open: in the 30-frame target the GOPs begin
// at coded frames 0 (closed), 10 and 22, each later I picture led by two B
// pictures predicted from the GOP before. Twelve new frames replace the GOP
// at 10: three closed GOPs of 4, or two open GOPs of 6 cut from the middle of
// FFmpeg's default stream (the first of them then says its link is broken,
// and its leading pictures point their key frame at the target's I picture
// before the insert). The GOP at 22 says its link is broken.
TEST(Op1aLongGopInsert, GopsReplaceAnOpenGopAndOpenGopsAtTheEditsSayTheirLinkIsBroken) {
  for (const bool openSource : {false, true}) {
    SCOPED_TRACE(openSource ? "open GOPs cut from their source" : "closed GOPs");
    fx::TempDir dir;
    const fs::path target = dir / "target.mxf";
    fs::copy_file(fx::fixture(op1a::test::xdcamLongGop(false, 30)), target);
    const auto sizeBefore = fs::file_size(target);
    const auto packetsBefore = packetSums(target);
    const auto decodedBefore = decodedSums(target, {});
    ASSERT_EQ(packetsBefore.size(), 30u);
    ASSERT_EQ(decodedBefore.size(), 30u);
    std::vector<uint8_t> behindBefore;
    {
      op1a::Op1aReader core;
      ASSERT_TRUE(core.open(target));
      ASSERT_TRUE(core.readPicture(22, behindBefore));
      ASSERT_TRUE(core.indexFlags(10) == 0x40 && core.indexFlags(22) == 0x40) << "the target's GOPs are open";
    }
    // The source's coded frames 4-15 display its pictures 4-15; the first
    // two (leading, displayed 4 and 5) lose their references.
    const uint32_t from = openSource ? 4 : 0;
    const auto source = sourceFrames("25M", 12, "6", !openSource, from);
    const auto sourceDecoded = decodedSums(fx::fixture(sourceRecipe("25M", "6", !openSource)), {});
    ASSERT_EQ(insert(target, 10, source), 0u);
    auto frames = withBitRateOf(target, source);
    if (openSource) {
      const int64_t at = gopFlagsByte(frames[0]);
      ASSERT_GE(at, 0);
      ASSERT_EQ(frames[0][size_t(at)] & 0x60, 0) << "the source's GOP is open, its link not broken";
      frames[0][size_t(at)] |= 0x20;
    }
    EXPECT_EQ(fs::file_size(target), sizeBefore);
    EXPECT_EQ(explodeDecodeErrors(target), "");

    const auto packetsAfter = packetSums(target);
    ASSERT_EQ(packetsAfter.size(), 30u);
    for (size_t f = 0; f < 30; ++f) {
      if (f >= 10 && f < 22) {
        EXPECT_EQ(packetsAfter[f], md5Of(frames[f - 10], dir.path())) << f;
      } else if (f != 22) {
        EXPECT_EQ(packetsAfter[f], packetsBefore[f]) << f;
      }
    }
    // The GOP behind differs in its broken_link bit alone.
    op1a::Op1aReader core;
    ASSERT_TRUE(core.open(target));
    std::vector<uint8_t> behind;
    ASSERT_TRUE(core.readPicture(22, behind));
    ASSERT_EQ(behind.size(), behindBefore.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < behind.size(); ++i)
      if (behind[i] != behindBefore[i]) changed.push_back(i);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(int64_t(changed[0]), gopFlagsByte(behindBefore));
    EXPECT_EQ(behind[changed[0]], behindBefore[changed[0]] | 0x20);

    // Displayed: the target's pictures before the GOP and from the I picture
    // behind it on, the new GOPs' pictures as FFmpeg decodes the source
    // (but for the open source's two leading ones, 10 and 11); the two
    // leading pictures behind (22, 23) are the broken link's.
    const auto decodedAfter = decodedSums(target, {});
    ASSERT_EQ(decodedAfter.size(), 30u);
    ASSERT_GE(sourceDecoded.size(), from + 12);
    for (size_t f = 0; f < 30; ++f) {
      if (f >= (openSource ? 12 : 10) && f < 22) {
        EXPECT_EQ(decodedAfter[f], sourceDecoded[f - 10 + from]) << f;
      } else if (f < 10 || f >= 24) {
        EXPECT_EQ(decodedAfter[f], decodedBefore[f]) << f;
      }
    }
    if (openSource) {
      EXPECT_EQ(core.indexFlags(10), 0x40u);
      EXPECT_EQ(11 + core.keyFrameOffset(11), 0);
      EXPECT_EQ(12 + core.keyFrameOffset(12), 0);
    }
    // The leading pictures behind point their key frame at the last new I picture.
    EXPECT_EQ(23 + core.keyFrameOffset(23), openSource ? 16 : 18);
    EXPECT_EQ(24 + core.keyFrameOffset(24), openSource ? 16 : 18);
    expectSeeksDecodeAsSequential(target, decodedAfter);
  }
}

// An insert of sound, alone or with the pictures given: samples of `frames`
// frames of interleaved 24-bit PCM of the target's channels, with channel c
// routed when routed[c].
TRVStatus insertSound(const fs::path& target, int32_t position, const std::vector<uint8_t>& pcm, uint32_t frames,
                      const std::vector<bool>& routed, const fs::path& infoPath,
                      const std::vector<std::vector<uint8_t>>& pictures = {}) {
  op1a::Op1aFileInfo* info = nullptr;
  TRVFilter* writer =
      openWriter(target, info, position, pictures.empty() ? kInsertAudio : kInsertAudio | kInsertVideo, infoPath);
  TRVProperty r;
  for (size_t c = 0; c < routed.size(); ++c) {
    r.put(trv::prop::AudioRoute{kPropAudioRoute, int32_t(c), routed[c] ? int32_t(c) : -1, 0});
    writer->setProperty(&r);
  }
  const size_t frameBytes = pcm.size() / frames;
  TRVStatus last = 0;
  for (uint32_t f = 0; f < frames && last == 0; ++f) {
    const std::vector<uint8_t> sound(pcm.begin() + long(f * frameBytes), pcm.begin() + long((f + 1) * frameBytes));
    last = send(*writer, int32_t(f), pictures.empty() ? nullptr : &pictures[f], &sound);
  }
  return finish(writer, info, last);
}

TEST(Op1aLongGopInsert, SoundReplacesItsRoutedChannelTwoSamplesLateAloneOrWithNewPictures) {
  constexpr uint32_t kSamples = 1920, kFirst = 10;
  for (const bool withPictures : {false, true}) {
    SCOPED_TRACE(withPictures ? "with pictures" : "sound alone");
    const uint32_t frameCount = withPictures ? 10 : 6;
    fx::TempDir dir;
    // The writer takes a target whose name is not ASCII (the file info, another
    // name of the same file).
    const fs::path target = dir / "Ночь é.mxf", ascii = dir / "target.mxf";
    fs::copy_file(fx::fixture(op1a::test::xdcamLongGop(true, 30)), ascii);
    fs::create_hard_link(ascii, target);
    const auto before = bytesOf(target);
    const auto pictures = packetSums(target);
    const auto track0 = trackPcm(target, 0), track1 = trackPcm(target, 1);
    ASSERT_EQ(track0.size(), 30u * kSamples * 3);
    // Two channels (the target's two mono tracks), a ramp on channel 0.
    std::vector<uint8_t> pcm(size_t(frameCount) * kSamples * 2 * 3, 0x55);
    for (uint32_t s = 0; s < frameCount * kSamples; ++s) {
      const uint32_t v = (s * 977u + 12345u) & 0xFFFFFFu;
      for (int b = 0; b < 3; ++b) pcm[size_t(s) * 6 + size_t(b)] = uint8_t(v >> (8 * b));
    }
    const auto source = withPictures ? sourceFrames("25M", frameCount) : std::vector<std::vector<uint8_t>>{};
    ASSERT_EQ(insertSound(target, int32_t(kFirst), pcm, frameCount, {true, false}, ascii, source), 0u);

    ASSERT_EQ(bytesOf(target).size(), before.size());
    if (withPictures) {
      const auto frames = withBitRateOf(target, source);
      const auto after = packetSums(target);
      ASSERT_EQ(after.size(), pictures.size());
      for (size_t f = 0; f < after.size(); ++f)
        EXPECT_EQ(after[f], f >= kFirst && f < kFirst + frameCount ? md5Of(frames[f - kFirst], dir.path()) : pictures[f])
            << f;
      expectSeeksDecodeAsSequential(target, decodedSums(target, {}));
    } else {
      EXPECT_EQ(packetSums(target), pictures);
    }
    EXPECT_EQ(trackPcm(target, 1), track1);
    const auto after = trackPcm(target, 0);
    ASSERT_EQ(after.size(), track0.size());
    const size_t first = size_t(kFirst) * kSamples, end = first + size_t(frameCount) * kSamples;
    for (size_t s = 0; s < after.size() / 3; ++s) {
      const bool inserted = s >= first + 2 && s < end;
      const uint8_t* got = &after[s * 3];
      const uint8_t* want = inserted ? &pcm[(s - first - 2) * 6] : &track0[s * 3];
      ASSERT_TRUE(std::equal(got, got + 3, want)) << "sample " << s << (inserted ? " (inserted)" : "");
    }
    EXPECT_EQ(explodeDecodeErrors(target), "");
    EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", target.string(), "-map", "0:a", "-f",
                                                 "null", "-"})
                  .err,
              "");
  }
}

TEST(Op1aLongGopInsert, InsertsItCannotPlaceLeaveTheFileAsItWas) {
  fx::TempDir dir;
  const fs::path target = dir / "target.mxf";
  fs::copy_file(fx::fixture(op1a::test::xdcamLongGop(true, 30)), target);
  const auto before = bytesOf(target);
  const auto small = sourceFrames("25M", 10);
  const auto large = sourceFrames("80M", 10);
  const struct {
    const char* name;
    int32_t position;
    std::vector<std::vector<uint8_t>> frames;
    TRVStatus expected;
  } cases[] = {
      {"not at a GOP", 5, small, kStatusWrongData},
      {"not ending at a GOP", 10, {small.begin(), small.begin() + 7}, kStatusWrongData},
      {"larger than the GOP it replaces", 10, large, kStatusNotEnoughSpace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t told = 0;
    EXPECT_EQ(insert(target, c.position, c.frames, &told), c.expected);
    // The chain behind hears of the failure too, not of a complete insert.
    EXPECT_EQ(told, int32_t(c.expected));
    EXPECT_EQ(bytesOf(target), before);
  }
  // Pictures that fit with sound that does not (more samples than a frame
  // holds): the pictures are put back with the sound.
  const std::vector<uint8_t> tooLong(size_t(10) * 2100 * 2 * 3, 0x11);
  EXPECT_EQ(insertSound(target, 10, tooLong, 10, {true, false}, target, small), kStatusWrongData);
  EXPECT_EQ(bytesOf(target), before);
}

// A target frame whose content package lost its picture (the element's key
// made a fill key): the reader's walk for that picture finds the next
// frame's, which lies outside the package. An insert that would replace
// that frame, or that ends at it, is refused and leaves the file as it was.
TEST(Op1aLongGopInsert, AFrameWithoutPictureInTheTargetRefusesTheInsert) {
  const auto small = sourceFrames("25M", 10);
  const struct {
    const char* name;
    uint32_t damaged;  // the frame without picture
  } cases[] = {{"inside the GOP replaced", 13}, {"the first frame behind the insert", 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    const fs::path target = dir / "target.mxf";
    fs::copy_file(fx::fixture(op1a::test::xdcamLongGop(true, 30)), target);
    int64_t picture = -1;
    {
      op1a::Op1aReader core;
      ASSERT_TRUE(core.open(target));
      picture = core.pictureOffset(c.damaged);
    }
    ASSERT_GT(picture, 0);
    {
      std::fstream file(target, std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(picture);
      file.write(reinterpret_cast<const char*>(mxf::kFillKey.bytes.data()), 16);
    }
    const auto before = bytesOf(target);
    EXPECT_EQ(insert(target, 10, small), kStatusWrongData);
    EXPECT_EQ(bytesOf(target), before);
  }
}

}  // namespace
}  // namespace vorlan::op1axdcam
