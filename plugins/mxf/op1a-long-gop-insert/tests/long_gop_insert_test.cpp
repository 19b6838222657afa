// The long-GOP insert writer on FFmpeg's XDCAM HD 422 OP1a files: a GOP of
// new frames replaces a GOP of the target; FFmpeg decodes the file cleanly,
// every packet outside the GOP is the target's, the GOP's packets are the new
// frames, seeks land on the same pictures as a sequential decode, and our
// reader reads the new frames. An insert that does not fit or does not begin
// at a GOP leaves the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ffmpeg_media.h"
#include "long_gop_insert_writer.h"
#include "op1a_file_info.h"
#include "op1a_reader.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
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

// Coded frames of another picture, XDCAM HD 422 at a bit rate of its own.
fx::FixtureRecipe sourceRecipe(const std::string& rate) {
  return {"long_gop_source_" + rate + ".mxf",
          {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25", "-t", "1.0", "-c:v", "mpeg2video", "-pix_fmt",
           "yuv422p", "-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize", "17825792", "-g", "12", "-bf", "2",
           "-top", "1", "-flags", "+ildct+ilme+cgop", "-sc_threshold", "1000000000", "-f", "mxf"}};
}

std::vector<std::vector<uint8_t>> sourceFrames(const std::string& rate, uint32_t count) {
  const fs::path file = fx::fixture(sourceRecipe(rate));
  op1a::Op1aReader core;
  if (!core.open(file)) throw std::runtime_error("no source");
  std::vector<std::vector<uint8_t>> out(count);
  for (uint32_t i = 0; i < count; ++i)
    if (!core.readPicture(i, out[i])) throw std::runtime_error("no source frame");
  return out;
}

TRVStatus insert(const fs::path& target, int32_t position, const std::vector<std::vector<uint8_t>>& frames) {
  auto* info = new op1a::Op1aFileInfo();
  if (!info->open(target.wstring().c_str())) throw std::runtime_error("no file info");
  TRVFilter* writer = nullptr;
  if (trv::createOpenedObject<LongGopInsertWriter>(&writer, target.wstring().c_str(),
                                                   [](LongGopInsertWriter& w, const wchar_t* p) { return w.open(p); }) !=
      0)
    throw std::runtime_error("no writer");
  TRVProperty r;
  r.put(trv::prop::FileInfo{kPropFileInfo, info});
  writer->setProperty(&r);
  r.put(trv::prop::InsertPosition{kPropInsertPosition, position});
  writer->setProperty(&r);
  r.put(trv::prop::InsertType{kPropInsertType, kInsertVideo});
  writer->setProperty(&r);
  TRVStatus last = 0;
  for (size_t f = 0; f < frames.size() && last == 0; ++f) {
    TRVDataSample* video = nullptr;
    const uint32_t sizes[] = {uint32_t(frames[f].size())};
    trv::createDataSample(&video, nullptr, sizes, sizes, 1, nullptr, nullptr);
    std::copy(frames[f].begin(), frames[f].end(), static_cast<uint8_t*>(video->getBuffer(0)));
    TRVSample* sample = nullptr;
    trv::createSample(&sample, video, nullptr, nullptr, nullptr, 0, 0, 1000, int32_t(f), 0);
    video->release();
    last = writer->process(sample);
    sample->release();
  }
  const TRVStatus end = writer->endOfStream(1, int32_t(last));
  writer->release();
  info->release();
  return last != 0 ? last : end;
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

// The packets' md5 sums, in file order (the last field of framemd5's lines).
std::vector<std::string> packetSums(const fs::path& file) {
  std::vector<std::string> out;
  for (const std::string& l : lines(op1a::test::ffmpegOutput(file, {"-map", "0:v", "-c", "copy", "-f", "framemd5"})))
    out.push_back(l.substr(l.find_first_not_of(' ', l.rfind(',') + 1)));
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
  const auto frames = sourceFrames("25M", 10);
  ASSERT_EQ(insert(target, 10, frames), 0u);
  EXPECT_EQ(fs::file_size(target), sizeBefore);

  EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-err_detect", "explode", "-i", target.string(), "-map",
                                               "0:v", "-f", "null", "-"})
                .err,
            "");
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
  // A seek into the new GOP and one behind it land on the pictures a
  // sequential decode gives (the rewritten index holds).
  const auto sequential = decodedSums(target, {});
  ASSERT_EQ(sequential.size(), 30u);
  for (const char* at : {"0.48", "0.96"}) {
    const auto seeked = decodedSums(target, {"-ss", at});
    ASSERT_FALSE(seeked.empty()) << at;
    const size_t skip = sequential.size() - seeked.size();
    for (size_t i = 0; i < seeked.size(); ++i) EXPECT_EQ(seeked[i], sequential[skip + i]) << at << " " << i;
  }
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
    EXPECT_EQ(insert(target, c.position, c.frames), c.expected);
    EXPECT_EQ(bytesOf(target), before);
  }
}

}  // namespace
}  // namespace vorlan::op1axdcam
