// DPX sequences made by FFmpeg read through the engine and compared with
// FFmpeg's decode; sequences we write decoded by FFmpeg; damaged files.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include "trv/glue/sample.h"
#include "trv/pixel_format.h"
#include "trv/property_payloads.h"
#include "trv/sdk.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

TRVCore* core() {
  // The engine's threads run until the process ends: its library and the
  // plug-ins are never closed.
  static vorlan::core::DynamicLibrary& library = *new vorlan::core::DynamicLibrary(std::string(DPX_TEST_TREE) + "/libtrvcore.so");
  static TRVCore* engine = [] {
    TRVCore* c = nullptr;
    auto create = library.function<TRVCreateCoreFunction>(kCreateCoreExport);
    if (create != nullptr) create(&c, (fs::temp_directory_path() / "dpxtree_engine.log").wstring().c_str());
    return c;
  }();
  return engine;
}

template <typename F>
F pluginExport(const std::string& library, const char* name) {
  core();
  auto* loaded = new vorlan::core::DynamicLibrary(std::string(DPX_TEST_TREE) + "/plugin/" + library);
  return loaded->function<F>(name);
}

TRVStatus makeReader(const fs::path& folder, TRVReader** out) {
  static auto create = pluginExport<TRVCreateReaderFunction>("trvdpxreader.so", "CreateReader");
  return create(out, folder.wstring().c_str());
}

TRVFilter* makeWriter(const fs::path& target) {
  static auto create = pluginExport<TRVCreateWithPathFunction>("trvdpxwriter.so", "CreateWriter");
  TRVFilter* w = nullptr;
  return create(&w, target.wstring().c_str()) == kStatusOk ? w : nullptr;
}

fs::path sequence(const std::string& pixFmt, const std::string& size, int frames) {
  return fx::fixtureSequence({"frame_%05d.dpx",
                              {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v",
                               std::to_string(frames), "-pix_fmt", pixFmt}});
}

// FFmpeg's decode of a file, or of every file of a folder in name order.
std::string ffmpegDecode(const fs::path& input, const std::string& pixFmt) {
  const auto r = vorlan::test::runProgram(
      "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", input.string(), "-f", "rawvideo", "-pix_fmt", pixFmt, "-"});
  return r.rawStatus == 0 ? r.out : std::string();
}

// R, G, B of a 10-bit word: R 31-22, G 21-12, B 11-2.
void unpack10(const uint8_t* word, uint16_t rgb[3], bool bigEndian) {
  const uint32_t w = bigEndian ? static_cast<uint32_t>(word[0]) << 24 | word[1] << 16 | word[2] << 8 | word[3]
                               : static_cast<uint32_t>(word[3]) << 24 | word[2] << 16 | word[1] << 8 | word[0];
  rgb[0] = (w >> 22) & 0x3FF;
  rgb[1] = (w >> 12) & 0x3FF;
  rgb[2] = (w >> 2) & 0x3FF;
}

uint16_t le16(const char* p) { return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8); }

// Compares 10-bit words laid out at a stride with FFmpeg's gbrp10le planes.
void expectTenBitEqual(const uint8_t* rows, int32_t stride, int w, int h, const char* planes, bool bigEndian = true) {
  const size_t plane = static_cast<size_t>(w) * h * 2;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint16_t rgb[3];
      unpack10(rows + static_cast<size_t>(y) * stride + x * 4, rgb, bigEndian);
      const size_t at = (static_cast<size_t>(y) * w + x) * 2;
      ASSERT_EQ(rgb[1], le16(planes + at)) << x << "," << y;              // G
      ASSERT_EQ(rgb[2], le16(planes + plane + at)) << x << "," << y;      // B
      ASSERT_EQ(rgb[0], le16(planes + 2 * plane + at)) << x << "," << y;  // R
    }
  }
}

TEST(DpxReader, FileInfoAndPicturesMatchFfmpeg) {
  struct Case {
    std::string pixFmt;
    int w, h;
    int32_t format;
  };
  for (const Case& c : {Case{"gbrp10be", 100, 20, kPixelFormatRgb10}, Case{"gbrp10le", 320, 16, kPixelFormatRgb10},
                        Case{"rgb48be", 100, 12, kPixelFormatRgb16}}) {
    SCOPED_TRACE(c.pixFmt);
    const fs::path folder = sequence(c.pixFmt, std::to_string(c.w) + "x" + std::to_string(c.h), 3);
    TRVFileInfo* info = nullptr;
    ASSERT_EQ(core()->createFileInfo(&info, folder.wstring().c_str()), kStatusOk);
    EXPECT_EQ(info->getWidth(), c.w);
    EXPECT_EQ(info->getHeight(), c.h);
    EXPECT_EQ(info->getDuration(), 3);
    EXPECT_EQ(info->getColorSpace(), c.format);
    EXPECT_EQ(info->getCodec(), kCodecUncompressed);
    EXPECT_EQ(info->getWrapper(), kWriterDpxSequence);
    // FFmpeg's 1664-byte headers carry no rate and no time code.
    EXPECT_EQ(info->getRateNumerator(), 24000);
    EXPECT_EQ(info->getRateDenominator(), 1001);
    EXPECT_EQ(info->getTimecode(), 0);
    info->release();

    TRVReader* r = nullptr;
    ASSERT_EQ(makeReader(folder, &r), kStatusOk);
    const bool tenBit = c.format == kPixelFormatRgb10;
    const std::string decoded = ffmpegDecode(folder / "frame_%05d.dpx", tenBit ? "gbrp10le" : "rgb48be");
    const size_t frameBytes = static_cast<size_t>(c.w) * c.h * 6;
    ASSERT_EQ(decoded.size(), frameBytes * 3);
    for (int f = 0; f < 3; ++f) {
      TRVSample* s = nullptr;
      ASSERT_EQ(r->read(f, &s, 1), kStatusOk);
      TRVDataSample* v = s->getVideo();
      const int32_t stride = v->getStride(0);
      EXPECT_EQ(stride, trv::rowBytes(c.w, c.format));
      const auto* rows = static_cast<const uint8_t*>(v->getBuffer(0));
      if (tenBit) {
        // FFmpeg stores the words of the le form little-endian ("XPDS").
        expectTenBitEqual(rows, stride, c.w, c.h, decoded.data() + f * frameBytes, c.pixFmt == "gbrp10be");
      } else {
        for (int y = 0; y < c.h; ++y)
          ASSERT_EQ(std::memcmp(rows + static_cast<size_t>(y) * stride,
                                decoded.data() + f * frameBytes + static_cast<size_t>(y) * c.w * 6, c.w * 6),
                    0)
              << "row " << y;
      }
      s->release();
    }
    TRVSample* s = nullptr;
    EXPECT_EQ(r->read(3, &s, 1), kStatusReadError);
    EXPECT_EQ(r->read(-1, &s, 1), kStatusReadError);
    EXPECT_EQ(r->read(0, &s, 0), kStatusOk);
    EXPECT_EQ(s, nullptr);
    r->release();
  }
}

TEST(DpxReader, DamagedAndUnsupportedSequences) {
  const fs::path source = sequence("gbrp10be", "64x8", 2);
  fx::TempDir dir("dpxdamaged");
  const std::string good = fx::readFile(source / "frame_00001.dpx");

  // Eight-bit pictures have no engine layout.
  TRVReader* r = nullptr;
  EXPECT_EQ(makeReader(sequence("rgb24", "64x8", 1), &r), kStatusUnsupportedFile);
  // An empty folder and a first file shorter than its header.
  EXPECT_EQ(makeReader(dir.path(), &r), kStatusUnsupportedFile);
  fs::create_directory(dir / "short");
  fx::writeFile(dir / "short" / "a.dpx", good.substr(0, 1000));
  EXPECT_EQ(makeReader(dir / "short", &r), kStatusUnsupportedFile);
  // A header whose size fields address more than a buffer can hold.
  fs::create_directory(dir / "huge");
  std::string huge = good;
  huge.replace(772, 8, std::string("\x7F\xFF\xFF\xFF\x7F\xFF\xFF\xFF", 8));
  fx::writeFile(dir / "huge" / "a.dpx", huge);
  EXPECT_EQ(makeReader(dir / "huge", &r), kStatusUnsupportedFile);
  // A second frame cut short: that read fails, the first still reads.
  fs::create_directory(dir / "cut");
  fx::writeFile(dir / "cut" / "a.dpx", good);
  fx::writeFile(dir / "cut" / "b.dpx", good.substr(0, 2048 + 100));
  fx::writeFile(dir / "cut" / "c.DPX", good);  // another extension
  ASSERT_EQ(makeReader(dir / "cut", &r), kStatusOk);
  TRVSample* s = nullptr;
  EXPECT_EQ(r->read(0, &s, 1), kStatusOk);
  s->release();
  s = nullptr;
  EXPECT_EQ(r->read(1, &s, 1), kStatusAllBits);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(r->read(2, &s, 1), kStatusReadError);
  r->release();
}

void setProperty(TRVFilter* w, const TRVProperty& p) {
  TRVProperty copy = p;
  w->setProperty(&copy);
}

TRVStatus sendFrame(TRVFilter* w, const std::string& picture, int32_t stride, int32_t timecode) {
  TRVDataSample* video = nullptr;
  const uint32_t size = static_cast<uint32_t>(picture.size());
  const uint32_t strides = static_cast<uint32_t>(stride);
  trv::createDataSample(&video, nullptr, &size, &strides, 1, nullptr, nullptr);
  std::memcpy(video->getBuffer(0), picture.data(), picture.size());
  TRVSample* s = nullptr;
  trv::createSample(&s, video, nullptr, nullptr, nullptr, 0, 0, 1, timecode - 90000, timecode);
  video->release();
  const TRVStatus status = w->process(s);
  s->release();
  return status;
}

TEST(DpxWriter, FfmpegDecodesTheExactPixels) {
  fx::TempDir dir("dpxwriter");
  fs::create_directory(dir / "seq");
  TRVFilter* w = makeWriter(dir / "seq");
  ASSERT_NE(w, nullptr);
  const int width = 320, height = 8;
  const int32_t stride = trv::rowBytes(width, kPixelFormatRgb10);
  ASSERT_EQ(stride, width * 4);
  setProperty(w, trv::makeProperty(trv::prop::PixelFormat{kPropPixelFormat, kPixelFormatRgb10}));
  setProperty(w, trv::makeProperty(trv::prop::FrameGeometry{kPropFrameGeometry, width, height, 0}));
  setProperty(w, trv::makeProperty(trv::prop::FrameRate{kPropFrameRate, 25, 1}));
  std::vector<std::string> pictures;
  for (int f = 0; f < 2; ++f) {
    std::string picture(static_cast<size_t>(stride) * height, '\0');
    uint32_t seed = 17u + f;
    for (size_t i = 0; i < picture.size(); i += 4) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t word = seed & 0xFFFFFFFCu;  // the two low bits are padding
      for (int b = 0; b < 4; ++b) picture[i + b] = static_cast<char>(word >> (24 - 8 * b));
    }
    ASSERT_EQ(sendFrame(w, picture, stride, 90000 + f), kStatusOk);
    pictures.push_back(picture);
  }
  // The same time code again would replace a frame of this sequence.
  EXPECT_EQ(sendFrame(w, pictures[0], stride, 90000), kStatusAllBits);
  EXPECT_EQ(w->endOfStream(0, 0), kStatusOk);
  w->release();
  ASSERT_TRUE(fs::exists(dir / "seq" / "seq.00090000.dpx"));
  ASSERT_TRUE(fs::exists(dir / "seq" / "seq.00090001.dpx"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "seq")) ++entries;
  EXPECT_EQ(entries, 2u);

  const std::string probe = fx::ffprobe(dir / "seq" / "seq.00090000.dpx",
                                        {"-v", "error", "-show_entries", "stream=width,height,pix_fmt", "-of", "csv=p=0"});
  EXPECT_EQ(probe.substr(0, 12), "320,8,gbrp10");
  for (int f = 0; f < 2; ++f) {
    const std::string planes = ffmpegDecode(dir / "seq" / ("seq.0009000" + std::to_string(f) + ".dpx"), "gbrp10le");
    ASSERT_EQ(planes.size(), static_cast<size_t>(width) * height * 6);
    expectTenBitEqual(reinterpret_cast<const uint8_t*>(pictures[f].data()), stride, width, height, planes.data());
  }
  // Our own reader gives back the rate, the time codes and the bytes.
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(core()->createFileInfo(&info, (dir / "seq").wstring().c_str()), kStatusOk);
  EXPECT_EQ(info->getRateNumerator(), 25000);
  EXPECT_EQ(info->getTimecode(), 90000);
  EXPECT_EQ(info->getDuration(), 2);
  info->release();
  TRVReader* r = nullptr;
  ASSERT_EQ(makeReader(dir / "seq", &r), kStatusOk);
  TRVSample* s = nullptr;
  ASSERT_EQ(r->read(1, &s, 1), kStatusOk);
  EXPECT_EQ(s->getTimecode(), 90001);
  EXPECT_EQ(std::memcmp(s->getVideo()->getBuffer(0), pictures[1].data(), pictures[1].size()), 0);
  s->release();
  r->release();
}

TEST(DpxWriter, RefusesFramesItCannotName) {
  fx::TempDir dir("dpxwriter");
  TRVFilter* w = makeWriter(dir / "seq");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(sendFrame(w, std::string(64, '\0'), 64, 1), kStatusWrongData);  // no frame rate yet
  setProperty(w, trv::makeProperty(trv::prop::FrameRate{kPropFrameRate, 30000, 1001}));
  EXPECT_EQ(sendFrame(w, std::string(64, '\0'), 64, 1), kStatusAllBits);  // the folder does not exist
  TRVSample* empty = nullptr;
  trv::createSample(&empty, nullptr, nullptr, nullptr, nullptr, 0, 0, 1, 0, 0);
  EXPECT_EQ(w->process(empty), kStatusWrongData);
  empty->release();
  w->release();
  TRVFilter* longName = makeWriter(dir / std::string(300, 'n'));
  setProperty(longName, trv::makeProperty(trv::prop::FrameRate{kPropFrameRate, 25, 1}));
  EXPECT_EQ(sendFrame(longName, std::string(64, '\0'), 64, 1), kStatusAllBits);
  longName->release();
}

// A file-size limit makes the write fail part-way, as a full disk does: the
// frame is an error and leaves neither a partial file nor a temporary one.
TEST(DpxWriter, AFailedWriteIsAnErrorAndLeavesNoFile) {
  fx::TempDir dir("dpxwriter");
  fs::create_directory(dir / "seq");
  TRVFilter* w = makeWriter(dir / "seq");
  setProperty(w, trv::makeProperty(trv::prop::FrameRate{kPropFrameRate, 25, 1}));
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = 100000;
  setrlimit(RLIMIT_FSIZE, &limited);
  const TRVStatus status = sendFrame(w, std::string(300000, 'x'), 64, 5);
  setrlimit(RLIMIT_FSIZE, &saved);
  w->release();
  EXPECT_EQ(status, kStatusAllBits);
  EXPECT_TRUE(fs::is_empty(dir / "seq"));
}

TEST(DpxInsertWriter, OverwritesPicturesAndKeepsHeaders) {
  const fs::path source = sequence("gbrp10be", "64x4", 3);
  fx::TempDir dir("dpxinsert");
  for (const auto& e : fs::directory_iterator(source)) fs::copy_file(e.path(), dir / e.path().filename().string());
  const std::string before[3] = {fx::readFile(dir / "frame_00001.dpx"), fx::readFile(dir / "frame_00002.dpx"),
                                 fx::readFile(dir / "frame_00003.dpx")};
  static auto create = pluginExport<TRVCreateWithPathFunction>("trvdpxinsert.so", "CreateWriter");
  TRVFilter* w = nullptr;
  ASSERT_EQ(create(&w, dir.path().wstring().c_str()), kStatusOk);
  setProperty(w, trv::makeProperty(trv::prop::InsertPosition{kPropInsertPosition, 1}));
  const int32_t stride = 64 * 4;
  std::string picture(static_cast<size_t>(stride) * 4, '\0');
  for (size_t i = 0; i < picture.size(); i += 4) {
    const uint32_t word = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFFFCu;
    for (int b = 0; b < 4; ++b) picture[i + b] = static_cast<char>(word >> (24 - 8 * b));
  }
  EXPECT_EQ(sendFrame(w, picture + "toolong", stride, 90000), kStatusAllBits);  // would grow the file
  ASSERT_EQ(sendFrame(w, picture, stride, 90000), kStatusOk);
  ASSERT_EQ(sendFrame(w, picture, stride, 90001), kStatusOk);
  EXPECT_EQ(sendFrame(w, picture, stride, 90002), kStatusAllBits);  // past the last file
  w->release();
  EXPECT_TRUE(fx::readFile(dir / "frame_00001.dpx") == before[0]);
  for (int f = 1; f < 3; ++f) {
    const fs::path file = dir / ("frame_0000" + std::to_string(f + 1) + ".dpx");
    const std::string after = fx::readFile(file);
    ASSERT_EQ(after.size(), before[f].size());
    // FFmpeg's files put the picture at 1664; the header before it stays.
    const size_t offset = static_cast<uint8_t>(after[6]) << 8 | static_cast<uint8_t>(after[7]);
    EXPECT_EQ(offset, 1664u);
    EXPECT_TRUE(after.substr(0, offset) == before[f].substr(0, offset));
    const std::string planes = ffmpegDecode(file, "gbrp10le");
    ASSERT_EQ(planes.size(), 64u * 4 * 6);
    expectTenBitEqual(reinterpret_cast<const uint8_t*>(picture.data()), stride, 64, 4, planes.data());
  }
}

}  // namespace
