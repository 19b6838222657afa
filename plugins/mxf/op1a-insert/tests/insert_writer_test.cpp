// The insert writer on FFmpeg's DNxHD OP1a files, driven as the inserter job
// drives it: inside the insert the pictures are the inserted frames and the
// routed channels the inserted sound (two samples late, cross-faded at the
// edges where asked); outside it, and in channels routed -1, nothing
// changes. A failed insert leaves the target byte for byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "ffmpeg_media.h"
#include "mini_op1a.h"
#include "op1a_file_info.h"
#include "op1a_insert_writer.h"
#include "op1a_restriper.h"
#include "op1a_parser.h"
#include "trv/glue/chain_filter.h"
#include "trv/glue/cross_fade.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/testsupport/end_status_filter.h"
#include "vorlan/testsupport/file_size_limit.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "writer_driver.h"

namespace vorlan::op1ainsert {
namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

constexpr uint32_t kSamples = 1920;  // per frame at 25 fps
constexpr int32_t kChannels = 4;     // two stereo tracks
constexpr uint32_t kBytes = 3;

std::vector<uint8_t> bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// DNxHD frames of another picture, in the target's format.
std::vector<op1a::test::CodedFrame> sourceFrames() {
  return op1a::test::framesFromFolder(fx::fixtureSequence(
      {"insert_dnx_%04d.dnxhd", {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25", "-frames:v", "4", "-c:v",
                                 "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-f", "image2"}}));
}

TRVDataSample* buffer(const uint8_t* bytes, size_t size) {
  TRVDataSample* d = nullptr;
  const uint32_t sizes[] = {uint32_t(size)}, strides[] = {uint32_t(size)};
  trv::createDataSample(&d, nullptr, sizes, strides, 1, nullptr, nullptr);
  std::memcpy(d->getBuffer(0), bytes, size);
  return d;
}

struct Route {
  int32_t source, fade;
};

struct Insert {
  int32_t position = 0;
  int32_t type = kInsertVideo | kInsertAudio;
  std::vector<Route> routes;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint8_t> pcm;  // interleaved, `channels` channels of `bytes` bytes
  int32_t channels = kChannels;
  uint32_t bytes = kBytes;
  uint64_t crossFadeMs = 0;  // 0: the writer's own
};

struct Result {
  std::vector<TRVStatus> process;
  TRVStatus end = 0;
  int32_t told = -2;  // the status the filter behind the writer was told at the end
};

// The filter behind the writer: the end status it is told.
using EndTold = vorlan::test::EndStatusFilter;

Result runInsert(const fs::path& target, const Insert& in) {
  Result result;
  auto* info = new op1a::Op1aFileInfo();
  if (!info->open(target.wstring().c_str())) throw std::runtime_error("no file info");
  TRVFilter* writer = nullptr;
  if (trv::createOpenedObject<Op1aInsertWriter>(&writer, target.wstring().c_str(),
                                                [](Op1aInsertWriter& w, const wchar_t* p) { return w.open(p); }) != 0)
    throw std::runtime_error("no writer");
  auto* behind = new EndTold();
  writer->append(behind);
  TRVProperty r;
  r.put(trv::prop::FileInfo{kPropFileInfo, info});
  writer->setProperty(&r);
  r.put(trv::prop::InsertPosition{kPropInsertPosition, in.position});
  writer->setProperty(&r);
  r.put(trv::prop::InsertType{kPropInsertType, in.type});
  writer->setProperty(&r);
  for (size_t c = 0; c < in.routes.size(); ++c) {
    r.put(trv::prop::AudioRoute{kPropAudioRoute, int32_t(c), in.routes[c].source, in.routes[c].fade});
    writer->setProperty(&r);
  }
  if (in.crossFadeMs != 0) {
    r.put(trv::prop::InsertParameter{kPropInsertParameter, in.crossFadeMs});
    writer->setProperty(&r);
  }
  TRVStatus last = 0;
  for (size_t f = 0; f < in.pictures.size(); ++f) {
    TRVDataSample* video = buffer(in.pictures[f].data(), in.pictures[f].size());
    const size_t frameBytes = kSamples * size_t(in.channels) * in.bytes;
    TRVDataSample* audio = buffer(in.pcm.data() + f * frameBytes, frameBytes);
    TRVSample* sample = nullptr;
    trv::createSample(&sample, video, audio, nullptr, nullptr, 0, 0, 1000, int32_t(f), 0);
    video->release();
    audio->release();
    last = writer->process(sample);
    sample->release();
    result.process.push_back(last);
    if (last != 0) break;
  }
  result.end = writer->endOfStream(1, int32_t(last));
  result.told = behind->told;
  writer->release();
  behind->release();
  info->release();
  return result;
}

// The track's PCM as FFmpeg decodes it: s24le, interleaved.
std::vector<uint8_t> trackPcm(const fs::path& file, int track) {
  const std::string out = op1a::test::ffmpegOutput(file, {"-map", "0:a:" + std::to_string(track), "-f", "s24le"});
  return {out.begin(), out.end()};
}

int32_t sampleAt(const std::vector<uint8_t>& pcm, uint32_t channels, uint32_t s, uint32_t c) {
  const size_t at = (size_t(s) * channels + c) * kBytes;
  return int32_t(uint32_t(pcm[at]) << 8 | uint32_t(pcm[at + 1]) << 16 | uint32_t(pcm[at + 2]) << 24) >> 8;
}

std::vector<std::string> pictures(const fs::path& file, const fs::path& folder) {
  fs::create_directories(folder);
  fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v", "-c", "copy", "-f", "image2",
                                     (folder / "p_%03d.dnxhd").string()});
  std::vector<std::string> out;
  for (int i = 1; fs::exists(folder / ("p_00" + std::to_string(i) + ".dnxhd")) ||
                  fs::exists(folder / ("p_0" + std::to_string(i) + ".dnxhd"));
       ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p_%03d.dnxhd", i);
    const auto b = bytesOf(folder / name);
    out.emplace_back(b.begin(), b.end());
  }
  return out;
}

// Every byte that differs lies where `allowed` says.
void expectChangedOnlyWhere(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                            const std::function<bool(size_t)>& allowed) {
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] != before[i]) {
      ASSERT_TRUE(allowed(i)) << "byte " << i;
    }
  }
}

TEST(Op1aInsertWriter, PicturesAndRoutedSoundReplaceTheRangeAndNothingElse) {
  fx::TempDir dir;
  const fs::path target = dir / "target.mxf";
  fs::copy_file(fx::fixture(op1a::test::dnxhdWithTracks({2, 2}, false, 10)), target);
  const auto before = bytesOf(target);
  const auto picturesBefore = pictures(target, dir / "before");
  std::vector<std::vector<uint8_t>> soundBefore = {trackPcm(target, 0), trackPcm(target, 1)};
  ASSERT_EQ(picturesBefore.size(), 10u);

  Insert in;
  in.position = 4;
  const auto frames = sourceFrames();
  for (int i = 0; i < 3; ++i) in.pictures.push_back(frames[size_t(i)].bytes);
  in.pcm = op1a::test::testPcm(3 * kSamples, kChannels, 24);
  // Channel 0 cross-faded, 1 and 3 inserted, 2 kept.
  in.routes = {{0, 1}, {1, 0}, {-1, 0}, {3, 0}};
  const Result r = runInsert(target, in);
  ASSERT_EQ(r.process, (std::vector<TRVStatus>{0, 0, 0}));
  EXPECT_EQ(r.end, 0u);
  EXPECT_EQ(bytesOf(target).size(), before.size());
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename().string().find(".undo"), std::string::npos);

  const auto picturesAfter = pictures(target, dir / "after");
  ASSERT_EQ(picturesAfter.size(), 10u);
  for (size_t f = 0; f < 10; ++f) {
    if (f >= 4 && f < 7)
      EXPECT_EQ(picturesAfter[f], std::string(in.pictures[f - 4].begin(), in.pictures[f - 4].end())) << f;
    else
      EXPECT_EQ(picturesAfter[f], picturesBefore[f]) << f;
  }
  // Sound: source channel c of frame sample k lands at target sample
  // 4 * 1920 + k + 2.
  const uint32_t first = 4 * kSamples, end = 7 * kSamples, fade = 48;
  for (int track = 0; track < 2; ++track) {
    const auto after = trackPcm(target, track);
    ASSERT_EQ(after.size(), soundBefore[size_t(track)].size());
    const uint32_t total = uint32_t(after.size() / (2 * kBytes));
    for (uint32_t s = 0; s < total; ++s)
      for (uint32_t c = 0; c < 2; ++c) {
        const uint32_t channel = uint32_t(track) * 2 + c;
        const int32_t got = sampleAt(after, 2, s, c), old = sampleAt(soundBefore[size_t(track)], 2, s, c);
        const bool inside = s >= first + 2 && s < end && channel != 2;
        if (!inside) {
          ASSERT_EQ(got, old) << "channel " << channel << " sample " << s;
          continue;
        }
        const bool faded = channel == 0 && (s < first + 2 + fade || s >= end - fade);
        if (!faded) ASSERT_EQ(got, sampleAt(in.pcm, kChannels, s - first - 2, channel)) << "channel " << channel << " sample " << s;
      }
  }
  // The start fade of channel 0 is the shared cross-fade of the inserted and
  // the old sound of track 0.
  {
    const auto after = trackPcm(target, 0);
    const auto& old = soundBefore[0];
    const size_t step = 2 * kBytes;
    std::vector<uint8_t> inserted(old.begin() + long((first + 2) * step), old.begin() + long((first + 2 + fade) * step));
    for (uint32_t k = 0; k < fade; ++k)
      for (uint32_t c = 0; c < 2; ++c)
        std::memcpy(&inserted[k * step + c * kBytes], &in.pcm[(size_t(k) * kChannels + c) * kBytes], kBytes);
    const int32_t flags[] = {1, 0};
    trv::crossFadeAudio(inserted.data(), old.data() + (first + 2) * step, fade, 2, flags, kBytes, true);
    for (uint32_t k = 0; k < fade; ++k)
      EXPECT_EQ(sampleAt(after, 2, first + 2 + k, 0), sampleAt(inserted, 2, k, 0)) << k;
  }
  EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", target.string(), "-f", "null", "-"}).err,
            "");
}

// A cross-fade longer than the frame fades over the whole frame, however
// long: 89478486 ms at 25 frames per second is 2^32 samples of a frame.
TEST(Op1aInsertWriter, AFadeOfADayFadesLikeAFadeOfAFrame) {
  fx::TempDir dir;
  const fs::path source = fx::fixture(op1a::test::dnxhdWithTracks({2, 2}, false, 10));
  const auto frames = sourceFrames();
  std::vector<std::vector<uint8_t>> after;
  for (uint64_t ms : {40u, 89478486u}) {
    const fs::path target = dir / ("target_" + std::to_string(ms) + ".mxf");
    fs::copy_file(source, target);
    Insert in;
    in.position = 4;
    for (int i = 0; i < 3; ++i) in.pictures.push_back(frames[size_t(i)].bytes);
    in.pcm = op1a::test::testPcm(3 * kSamples, kChannels, 24);
    in.routes = {{0, 1}, {1, 0}, {-1, 0}, {3, 0}};
    in.crossFadeMs = ms;
    const Result r = runInsert(target, in);
    ASSERT_EQ(r.process, (std::vector<TRVStatus>{0, 0, 0}));
    ASSERT_EQ(r.end, 0u);
    after.push_back(trackPcm(target, 0));
  }
  EXPECT_TRUE(after[0] == after[1]);
}

// Sound routed into the elements of an index sliced at sound elements (no
// writer we run makes one: hand-built files, an element a slice, or a slice
// beginning at the second element and holding the third): the routed
// channel takes the inserted samples where FFmpeg reads its track, and no
// byte outside the routed track's element values changes.
TEST(Op1aInsertWriter, RoutedSoundFindsItsElementInEverySliceLayout) {
  const struct {
    std::vector<int> channels;
    std::vector<uint8_t> slices;
    int track;  // the routed one, its first channel
  } cases[] = {{{2, 2}, {1, 2}, 1}, {{1, 2, 1}, {1, 2, 2}, 2}, {{1, 2, 1}, {1, 2, 2}, 1}};
  fx::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.slices.size()) + " slices, track " + std::to_string(c.track));
    op1a::test::MiniOp1a o;
    o.frames = 6;
    o.soundChannels = c.channels;
    o.soundSlices = c.slices;
    o.packageReferences = true;
    const fs::path target = dir / "sliced.mxf";
    {
      const auto bytes = op1a::test::buildMiniOp1a(o);
      std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const size_t tracks = c.channels.size();
    std::vector<std::vector<uint8_t>> soundBefore;
    for (size_t t = 0; t < tracks; ++t) soundBefore.push_back(trackPcm(target, int(t)));
    const auto before = bytesOf(target);
    int32_t channels = 0, routed = 0;
    for (size_t t = 0; t < tracks; ++t) {
      if (int(t) == c.track) routed = channels;
      channels += c.channels[t];
    }
    Insert in;
    in.position = 2;
    in.type = kInsertAudio;
    in.channels = channels;
    in.pictures.assign(3, std::vector<uint8_t>(1, 0));
    in.pcm = op1a::test::testPcm(3 * kSamples, channels, 24);
    in.routes.assign(size_t(channels), {-1, 0});
    in.routes[size_t(routed)] = {routed, 0};
    const Result r = runInsert(target, in);
    ASSERT_EQ(r.process, (std::vector<TRVStatus>{0, 0, 0}));
    EXPECT_EQ(r.end, 0u);
    op1a::Op1aReader core;
    ASSERT_TRUE(core.open(target));
    expectChangedOnlyWhere(before, bytesOf(target), [&](size_t i) {
      for (uint32_t f = 2; f < 5; ++f) {
        const uint64_t key = uint64_t(core.soundElementOffset(f, uint32_t(c.track)));
        if (i >= key + 20 && i < key + 20 + kSamples * kBytes * uint32_t(c.channels[size_t(c.track)])) return true;
      }
      return false;
    });
    const uint32_t first = 2 * kSamples, end = 5 * kSamples;
    for (size_t t = 0; t < tracks; ++t) {
      const auto pcm = trackPcm(target, int(t));
      ASSERT_EQ(pcm.size(), soundBefore[t].size());
      const uint32_t ch = uint32_t(c.channels[t]);
      if (int(t) != c.track) {
        EXPECT_EQ(pcm, soundBefore[t]) << t;
        continue;
      }
      for (uint32_t s = 0; s < pcm.size() / (ch * kBytes); ++s) {
        const bool in0 = s >= first + 2 && s < end;
        ASSERT_EQ(sampleAt(pcm, ch, s, 0), in0 ? sampleAt(in.pcm, uint32_t(channels), s - first - 2, uint32_t(routed))
                                               : sampleAt(soundBefore[t], ch, s, 0))
            << s;
        for (uint32_t k = 1; k < ch; ++k) ASSERT_EQ(sampleAt(pcm, ch, s, k), sampleAt(soundBefore[t], ch, s, k)) << s;
      }
    }
  }
}

// FFmpeg's D-10 files carry their sound in AES3 elements: channel 0 routed
// takes the inserted samples, cross-faded at the edges, as FFmpeg decodes
// the element; channel 1 kept and every other bit of the elements (channel
// numbers, flags, padding words) stay as they were.
TEST(Op1aInsertWriter, RoutedSoundReplacesItsChannelInAes3Elements) {
  fx::TempDir dir;
  const fs::path target = dir / "target.mxf";
  fs::copy_file(fx::fixture(op1a::test::d10(50, 10)), target);
  const auto before = bytesOf(target);
  auto s16 = [](const fs::path& file) {
    const std::string out = op1a::test::ffmpegOutput(file, {"-map", "0:a:0", "-f", "s16le"});
    return std::vector<uint8_t>(out.begin(), out.end());
  };
  const auto soundBefore = s16(target);
  ASSERT_EQ(soundBefore.size(), 10u * kSamples * 2 * 2);

  Insert in;
  in.position = 4;
  in.type = kInsertAudio;
  in.channels = 2;
  in.bytes = 2;
  in.pictures.assign(3, std::vector<uint8_t>(1, 0));
  in.pcm = op1a::test::testPcm(3 * kSamples, 2, 16);
  in.routes = {{0, 1}, {-1, 0}};
  const Result r = runInsert(target, in);
  ASSERT_EQ(r.process, (std::vector<TRVStatus>{0, 0, 0}));
  EXPECT_EQ(r.end, 0u);

  const auto after = bytesOf(target);
  op1a::Op1aReader core;
  ASSERT_TRUE(core.open(target));
  // Changed bytes lie only in channel 0's words of the inserted frames' elements.
  expectChangedOnlyWhere(before, after, [&](size_t i) {
    for (uint32_t f = 4; f < 7; ++f) {
      const uint64_t key = uint64_t(core.soundElementOffset(f, 0));
      const uint64_t value = key + 17 + ((after[key + 16] & 0x80) != 0 ? after[key + 16] & 0x7f : 0);
      if (i >= value + 4 && i < value + 4 + kSamples * 32 && (i - value - 4) % 32 < 4) return true;
    }
    return false;
  });
  const auto soundAfter = s16(target);
  ASSERT_EQ(soundAfter.size(), soundBefore.size());
  auto at = [](const std::vector<uint8_t>& pcm, size_t s, size_t c) {
    return int16_t(pcm[(s * 2 + c) * 2] | pcm[(s * 2 + c) * 2 + 1] << 8);
  };
  const size_t first = 4 * kSamples, end = 7 * kSamples, fade = 48;
  size_t changed = 0;
  for (size_t s = 0; s < soundAfter.size() / 4; ++s) {
    const bool inside = s >= first + 2 && s < end;
    ASSERT_EQ(at(soundAfter, s, 1), at(soundBefore, s, 1)) << s;
    if (!inside || (s >= first + 2 + fade && s < end - fade))
      ASSERT_EQ(at(soundAfter, s, 0), inside ? at(in.pcm, s - first - 2, 0) : at(soundBefore, s, 0)) << s;
    changed += at(soundAfter, s, 0) != at(soundBefore, s, 0) ? 1 : 0;
  }
  EXPECT_GT(changed, kSamples);
  // The start fade is the shared cross-fade of the inserted and the old
  // sound, the old one unpacked from the element.
  std::vector<uint8_t> faded(in.pcm.begin(), in.pcm.begin() + long(fade * 4));
  const int32_t flags[] = {1, 0};
  trv::crossFadeAudio(faded.data(), soundBefore.data() + (first + 2) * 4, fade, 2, flags, 2, true);
  for (size_t k = 0; k < fade; ++k) EXPECT_EQ(at(soundAfter, first + 2 + k, 0), at(faded, k, 0)) << k;
  EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", target.string(), "-f", "null", "-"}).err,
            "");
}

// Paths reach the file system as UTF-8, whatever the process's locale.
TEST(Op1aInsertWriter, TargetsWhoseNamesAreNotAsciiOpen) {
  fx::TempDir dir;
  const fs::path target = dir / "Ночь é.mxf";
  fs::copy_file(fx::fixture(op1a::test::d10(50, 10)), target);
  const std::wstring wide = vorlan::fromUtf8(target.string());
  TRVFilter* writer = nullptr;
  EXPECT_EQ(trv::createOpenedObject<Op1aInsertWriter>(&writer, wide.c_str(),
                                                      [](Op1aInsertWriter& w, const wchar_t* p) { return w.open(p); }),
            kStatusOk);
  if (writer) writer->release();
  TRVFilter* restriper = nullptr;
  EXPECT_EQ(trv::createOpenedObject<Op1aRestriper>(&restriper, wide.c_str(),
                                                   [](Op1aRestriper& r, const wchar_t* p) {
                                                     r.setPath(p);
                                                     return true;
                                                   }),
            kStatusOk);
  if (restriper) restriper->release();
}

// A target whose name takes the whole 255 bytes a name may have: the undo
// journal beside it cuts that name to fit.
TEST(Op1aInsertWriter, ATargetOfTheLongestNameTakesTheInsert) {
  fx::TempDir dir;
  const fs::path target = dir / (std::string(251, 't') + ".mxf");
  fs::copy_file(fx::fixture(op1a::test::dnxhdWithTracks({2, 2}, false, 10)), target);
  const auto before = bytesOf(target);
  Insert in;
  in.position = 2;
  const auto frames = sourceFrames();
  in.pictures = {frames[0].bytes, frames[1].bytes};
  in.pcm = op1a::test::testPcm(2 * kSamples, kChannels, 24);
  in.routes = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
  const Result r = runInsert(target, in);
  EXPECT_EQ(r.process, (std::vector<TRVStatus>{0, 0}));
  EXPECT_EQ(r.end, 0);
  EXPECT_NE(bytesOf(target), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", target.string(), "-f", "null", "-"}).err,
            "");
}

TEST(Op1aInsertWriter, AFailedInsertLeavesTheTargetAsItWas) {
  fx::TempDir dir;
  const fs::path target = dir / "target.mxf";
  fs::copy_file(fx::fixture(op1a::test::dnxhdWithTracks({2, 2}, false, 10)), target);
  const auto before = bytesOf(target);
  Insert in;
  in.position = 2;
  const auto frames = sourceFrames();
  in.pictures = {frames[0].bytes, frames[1].bytes, frames[2].bytes};
  in.pictures[2].resize(in.pictures[2].size() + 100);  // no longer fits its element
  in.pcm = op1a::test::testPcm(3 * kSamples, kChannels, 24);
  in.routes = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
  const Result r = runInsert(target, in);
  EXPECT_EQ(r.process, (std::vector<TRVStatus>{0, 0, kStatusWrongData}));
  EXPECT_EQ(bytesOf(target), before);
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename().string().find(".undo"), std::string::npos);
}

// A target frame whose content package lost an element (its key made a
// fill key): the reader's walk for it finds the next frame's, which the
// insert must not overwrite. The insert fails and the file stays as it was.
TEST(Op1aInsertWriter, AFrameWithoutItsElementFailsTheInsertInsteadOfTheNextFrameTakingIt) {
  const auto frames = sourceFrames();
  const struct {
    const char* name;
    std::function<int64_t(op1a::Op1aReader&)> element;  // of frame 3
  } cases[] = {
      {"picture", [](op1a::Op1aReader& core) { return core.pictureOffset(3); }},
      {"sound of the first track", [](op1a::Op1aReader& core) { return core.soundElementOffset(3, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    const fs::path target = dir / "target.mxf";
    fs::copy_file(fx::fixture(op1a::test::dnxhdWithTracks({2, 2}, false, 10)), target);
    int64_t at = -1;
    {
      op1a::Op1aReader core;
      ASSERT_TRUE(core.open(target));
      at = c.element(core);
    }
    ASSERT_GT(at, 0);
    {
      std::fstream file(target, std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(at);
      file.write(reinterpret_cast<const char*>(mxf::kFillKey.bytes.data()), 16);
    }
    const auto before = bytesOf(target);
    Insert in;
    in.position = 2;
    in.pictures = {frames[0].bytes, frames[1].bytes, frames[2].bytes};
    in.pcm = op1a::test::testPcm(3 * kSamples, kChannels, 24);
    in.routes = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    const Result r = runInsert(target, in);
    const bool failed = std::count(r.process.begin(), r.process.end(), kStatusReadError) == 1 ||
                        r.end == kStatusReadError;
    EXPECT_TRUE(failed) << r.process.size() << " frames, end " << r.end;
    EXPECT_EQ(bytesOf(target), before);
  }
}

TEST(Op1aInsertWriter, TheInsertStopsAtTheEndOfTheTarget) {
  fx::TempDir dir;
  const fs::path target = dir / "target.mxf";
  fs::copy_file(fx::fixture(op1a::test::dnxhdWithTracks({2, 2}, false, 10)), target);
  Insert in;
  in.position = 9;
  in.type = kInsertVideo;
  const auto frames = sourceFrames();
  in.pictures = {frames[0].bytes, frames[1].bytes};
  in.pcm = op1a::test::testPcm(2 * kSamples, kChannels, 24);
  const Result r = runInsert(target, in);
  EXPECT_EQ(r.process, (std::vector<TRVStatus>{0, kStatusAllBits}));
  EXPECT_EQ(r.end, 0u);
  const auto after = pictures(target, dir / "after");
  ASSERT_EQ(after.size(), 10u);
  EXPECT_EQ(after[9], std::string(frames[0].bytes.begin(), frames[0].bytes.end()));
}

// FFmpeg's OP1a files whose two mono tracks differ in width ("-c:a:0
// pcm_s16le -c:a:1 pcm_s24le"): the file info answers one width, the one the
// inserted sound arrives at. A routed track of another width would take the
// bytes of other samples: the insert is refused at its first frame and the
// target stays byte for byte as it was. A routed track of that width takes
// the insert; the other track and the pictures stay as they were.
fx::FixtureRecipe dnxhdOfWidths(const std::string& first, const std::string& second) {
  return {"op1a_dnxhd_mono_" + first + "_" + second + ".mxf",
          {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=500:sample_rate=48000", "-f", "lavfi", "-i", "sine=frequency=750:sample_rate=48000", "-map",
           "0:v", "-map", "1:a", "-map", "2:a", "-t", "0.40", "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p",
           "-c:a:0", first, "-c:a:1", second, "-timecode", "10:00:00:00", "-f", "mxf"}};
}

TEST(Op1aInsertWriter, SoundRoutedIntoATrackOfAnotherWidthIsRefusedWithNothingWritten) {
  const struct {
    const char* name;
    std::string first, second;
    uint32_t bytes;  // the file info's one width
    std::vector<Route> routes;
    bool refused;
  } cases[] = {
      {"16-bit track routed beside a 24-bit one", "pcm_s16le", "pcm_s24le", 3, {{0, 0}, {-1, 0}}, true},
      {"24-bit track routed beside a 16-bit one", "pcm_s24le", "pcm_s16le", 2, {{0, 0}, {-1, 0}}, true},
      {"only the track of the file's width routed", "pcm_s16le", "pcm_s24le", 3, {{-1, 0}, {1, 0}}, false},
  };
  const auto frames = sourceFrames();
  auto framemd5 = [](const fs::path& file, const std::string& map) {
    return op1a::test::ffmpegOutput(file, {"-map", map, "-c", "copy", "-f", "framemd5"});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    const fs::path target = dir / "target.mxf";
    fs::copy_file(fx::fixture(dnxhdOfWidths(c.first, c.second)), target);
    {
      auto* info = new op1a::Op1aFileInfo();
      ASSERT_TRUE(info->open(target.wstring().c_str()));
      ASSERT_EQ(uint32_t(info->getAudioBitsPerSample()), 8 * c.bytes);
      info->release();
    }
    const auto before = bytesOf(target);
    const auto soundBefore = trackPcm(target, 1);
    const std::string pictureSums = framemd5(target, "0:v"), firstTrackSums = framemd5(target, "0:a:0");
    Insert in;
    in.position = 3;
    in.type = c.refused ? kInsertVideo | kInsertAudio : kInsertAudio;
    in.channels = 2;
    in.bytes = c.bytes;
    in.routes = c.routes;
    for (int i = 0; i < 3; ++i) in.pictures.push_back(frames[size_t(i)].bytes);
    in.pcm = op1a::test::testPcm(3 * kSamples, 2, int(8 * c.bytes));
    const Result r = runInsert(target, in);
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".undo"), std::string::npos);
    if (c.refused) {
      EXPECT_EQ(r.process, (std::vector<TRVStatus>{kStatusNotSupportedByWrapping}));
      EXPECT_NE(r.end, 0u);
      EXPECT_TRUE(bytesOf(target) == before);
      continue;
    }
    ASSERT_EQ(r.process, (std::vector<TRVStatus>{0, 0, 0}));
    EXPECT_EQ(r.end, 0u);
    EXPECT_EQ(framemd5(target, "0:v"), pictureSums);
    EXPECT_EQ(framemd5(target, "0:a:0"), firstTrackSums);
    const auto after = trackPcm(target, 1);
    ASSERT_EQ(after.size(), soundBefore.size());
    const uint32_t first = 3 * kSamples + 2, end = 6 * kSamples;
    for (uint32_t s = 0; s < after.size() / kBytes; ++s)
      ASSERT_EQ(sampleAt(after, 1, s, 0),
                s >= first && s < end ? sampleAt(in.pcm, 2, s - first, 1) : sampleAt(soundBefore, 1, s, 0))
          << s;
    EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", target.string(), "-f", "null", "-"}).err,
              "");
  }
}

}  // namespace
}  // namespace vorlan::op1ainsert

namespace vorlan::op1ainsert {
namespace {

TEST(Op1aInsertWriter, AShorterPictureLeavesTheRestOfItsElementToAFillItem) {
  fx::TempDir dir;
  const fs::path target = dir / "target.mxf";
  fs::copy_file(fx::fixture(op1a::test::dnxhdWithTracks({2, 2}, false, 10)), target);
  const auto before = pictures(target, dir / "before");
  // DNxHD 36 is a third of the target's DNxHD 120 frames.
  const auto small = op1a::test::framesFromFolder(fx::fixtureSequence(
      {"insert_dnx36_%04d.dnxhd", {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25", "-frames:v", "1", "-c:v",
                                   "dnxhd", "-b:v", "36M", "-pix_fmt", "yuv422p", "-f", "image2"}}));
  Insert in;
  in.position = 3;
  in.type = kInsertVideo;
  in.pictures = {small[0].bytes};
  in.pcm = op1a::test::testPcm(kSamples, kChannels, 24);
  const Result r = runInsert(target, in);
  ASSERT_EQ(r.process, (std::vector<TRVStatus>{0}));
  const auto after = pictures(target, dir / "after");
  ASSERT_EQ(after.size(), 10u);
  for (size_t f = 0; f < 10; ++f)
    EXPECT_EQ(after[f], f == 3 ? std::string(small[0].bytes.begin(), small[0].bytes.end()) : before[f]) << f;
  EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", target.string(), "-f", "null", "-"}).err,
            "");
}

}  // namespace
}  // namespace vorlan::op1ainsert

namespace vorlan::op1ainsert {
namespace {

// A ProRes file of our writer with one caption packet per frame.
fs::path captionFile(const fs::path& out, int frames) {
  op1a::test::WriterJob job;
  job.codec = kCodecProRes;
  job.quality = 3;
  job.width = 320;
  job.height = 180;
  job.frames = op1a::test::framesFromFolder(fx::fixtureSequence(
      {"insert_hq_%04d.prores", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v",
                                 std::to_string(frames), "-c:v", "prores_ks", "-profile:v", "3", "-f", "image2"}}));
  for (uint8_t i = 0; i < frames; ++i) job.captions.push_back({0x61, 0x01, 0x00, 0x09, 4, 0x96, 0x69, 0x10, i});
  if (op1a::test::runWriter(job, out).endStatus != 0) throw std::runtime_error("the writer failed");
  return out;
}

std::vector<uint8_t> captionsOf(const fs::path& file, int32_t frame) {
  auto* parser = new op1a::Op1aParser();
  std::vector<uint8_t> out;
  if (parser->open(file.wstring().c_str()) == 0) {
    TRVSample* s = nullptr;
    if (parser->read(frame, &s, 4) == 0 && s != nullptr && s->getData() != nullptr) {
      const auto* b = static_cast<const uint8_t*>(s->getData()->getBuffer(0));
      out.assign(b, b + s->getData()->getSize(0));
    }
    trv::safeRelease(&s);
  }
  parser->release();
  return out;
}

TEST(Op1aInsertWriter, AncillaryDataIsWrittenAndReadBack) {
  fx::TempDir dir;
  const fs::path target = captionFile(dir / "captions.mxf", 6);
  const auto before = bytesOf(target);
  std::vector<std::vector<uint8_t>> old;
  for (int32_t f = 0; f < 6; ++f) old.push_back(captionsOf(target, f));
  ASSERT_FALSE(old[0].empty());
  // Frame 2 takes a packet of the same size, frame 3 a longer one.
  const std::vector<std::vector<uint8_t>> packets = {
      {0x61, 0x01, 0x00, 0x09, 4, 0x96, 0x69, 0x10, 0x42},
      {0x61, 0x01, 0x00, 0x09, 12, 0x96, 0x69, 0x10, 0x43, 1, 2, 3, 4, 5, 6, 7, 8},
  };
  auto* info = new op1a::Op1aFileInfo();
  ASSERT_TRUE(info->open(target.wstring().c_str()));
  TRVFilter* writer = nullptr;
  ASSERT_EQ(trv::createOpenedObject<Op1aInsertWriter>(&writer, target.wstring().c_str(),
                                                      [](Op1aInsertWriter& w, const wchar_t* p) { return w.open(p); }),
            0u);
  TRVProperty r;
  r.put(trv::prop::FileInfo{kPropFileInfo, info});
  writer->setProperty(&r);
  r.put(trv::prop::InsertPosition{kPropInsertPosition, 2});
  writer->setProperty(&r);
  r.put(trv::prop::InsertType{kPropInsertType, kInsertData});
  writer->setProperty(&r);
  for (size_t f = 0; f < packets.size(); ++f) {
    TRVDataSample* data = buffer(packets[f].data(), packets[f].size());
    TRVSample* sample = nullptr;
    trv::createSample(&sample, nullptr, nullptr, data, nullptr, 0, 0, 1000, int32_t(f), 0);
    data->release();
    EXPECT_EQ(writer->process(sample), 0u) << f;
    sample->release();
  }
  EXPECT_EQ(writer->endOfStream(1, 0), 0u);
  writer->release();
  info->release();
  EXPECT_EQ(bytesOf(target).size(), before.size());
  for (int32_t f = 0; f < 6; ++f) {
    if (f == 2 || f == 3)
      EXPECT_EQ(captionsOf(target, f), packets[size_t(f - 2)]) << f;
    else
      EXPECT_EQ(captionsOf(target, f), old[size_t(f)]) << f;
  }
  EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", target.string(), "-map", "0:v", "-f",
                                               "null", "-"})
                .err,
            "");
}

}  // namespace
}  // namespace vorlan::op1ainsert

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorlan::op1ainsert {
namespace {

// The disk fills while the insert runs, in a child that may write no file
// past a limit. Whichever write meets the limit (the old bytes kept beside
// the target, a new picture, the last frame's sound written at the end),
// the insert fails with 18, the chain behind is told so, and the target is
// as it was: the place the failed write never reached still holds its old
// bytes, and the places before it get theirs back.
TEST(Op1aInsertWriter, ADiskThatFillsMidInsertLeavesTheTargetAsItWas) {
  const auto frames = sourceFrames();
  ASSERT_GT(frames[0].bytes.size(), 600000u);
  const struct {
    const char* name;
    int32_t position, type;
    std::function<int64_t(op1a::Op1aReader&)> limit;
    std::vector<TRVStatus> process;
  } cases[] = {
      {"the old bytes of the second frame cannot be kept", 0, kInsertVideo,
       [](op1a::Op1aReader&) { return int64_t(1) << 20; }, {0, kStatusWriteError}},
      {"the second picture cannot be written whole", 2, kInsertVideo,
       [](op1a::Op1aReader& core) { return core.pictureOffset(3) + 1000; }, {0, kStatusWriteError}},
      {"the last frame's sound cannot be written", 2, kInsertVideo | kInsertAudio,
       [](op1a::Op1aReader& core) { return core.soundElementOffset(4, 1) + 100; }, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    const fs::path target = dir / "target.mxf";
    fs::copy_file(fx::fixture(op1a::test::dnxhdWithTracks({2, 2}, false, 10)), target);
    const auto before = bytesOf(target);
    int64_t limit = -1;
    {
      op1a::Op1aReader core;
      ASSERT_TRUE(core.open(target));
      limit = c.limit(core);
    }
    ASSERT_GT(limit, 0);
    Insert in;
    in.position = c.position;
    in.type = c.type;
    in.pictures = {frames[0].bytes, frames[1].bytes, frames[2].bytes};
    in.pcm = op1a::test::testPcm(3 * kSamples, kChannels, 24);
    in.routes = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
    const int code = vorlan::test::exitCodeUnderFileSizeLimit(rlim_t(limit), [&] {
      const Result r = runInsert(target, in);
      if (r.process != c.process) return 1;
      return r.end != kStatusWriteError ? 2 : r.told != int32_t(kStatusWriteError) ? 3 : 0;
    });
    EXPECT_EQ(code, 0) << "1: other process results, 2: other end result, 3: the chain told otherwise";
    EXPECT_TRUE(bytesOf(target) == before);
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".undo"), std::string::npos);
  }
}


// The old bytes are kept from the target itself, whatever the process's
// standard input is: here a regular file of other bytes, which a failed
// insert must not put into the target, nor find closed afterwards.
TEST(Op1aInsertWriter, AFailedInsertPutsBackTheTargetsOwnBytesWhateverStandardInputIs) {
  fx::TempDir dir;
  const fs::path target = dir / "target.mxf";
  fs::copy_file(fx::fixture(op1a::test::dnxhdWithTracks({2, 2}, false, 10)), target);
  const auto before = bytesOf(target);
  {
    std::ofstream other(dir / "input.bin", std::ios::binary);
    const std::vector<char> pattern(before.size(), char(0x5A));
    other.write(pattern.data(), std::streamsize(pattern.size()));
  }
  Insert in;
  in.position = 2;
  in.type = kInsertVideo;
  const auto frames = sourceFrames();
  in.pictures = {frames[0].bytes, frames[1].bytes, frames[2].bytes};
  in.pictures[2].resize(in.pictures[2].size() + 100);  // no longer fits its element
  in.pcm = op1a::test::testPcm(3 * kSamples, kChannels, 24);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int input = ::open((dir / "input.bin").c_str(), O_RDONLY);
    if (input < 0 || dup2(input, 0) != 0) _exit(2);
    ::close(input);
    const Result r = runInsert(target, in);
    const bool expected = r.process == std::vector<TRVStatus>{0, 0, kStatusWrongData};
    _exit(!expected ? 1 : fcntl(0, F_GETFD) < 0 ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(bytesOf(target), before);
}

}  // namespace
}  // namespace vorlan::op1ainsert
