// The v210 packer against FFmpeg's own v210 encoding of the same pictures.
#include <gtest/gtest.h>
#include <v210packer/v210_packer.h>

#include <cstdarg>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "vorlan/testsupport/fixtures.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

namespace {

using Bytes = std::vector<uint8_t>;
using trv::codecs::V210Build;

std::mutex gLogLock;
std::string gLog;

void capture(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_INFO) return;
  char text[512];
  vsnprintf(text, sizeof(text), format, args);
  std::lock_guard<std::mutex> lock(gLogLock);
  gLog += text;
}

Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A decoded picture as a decoder holds it: the raw planes of an
// ffmpeg-made picture in an AVFrame.
struct Decoded {
  AVFrame* frame = av_frame_alloc();
  Decoded(const Bytes& raw, int w, int h, AVPixelFormat format) {
    frame->width = w, frame->height = h, frame->format = format;
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    EXPECT_GE(av_image_fill_arrays(frame->data, frame->linesize, nullptr, format, w, h, 1), 0);
    av_frame_unref(frame);
    frame->width = w, frame->height = h, frame->format = format;
    av_frame_get_buffer(frame, 0);
    const uint8_t* src[4];
    int srcLines[4];
    av_image_fill_arrays(const_cast<uint8_t**>(src), srcLines, raw.data(), format, w, h, 1);
    av_image_copy(frame->data, frame->linesize, src, srcLines, format, w, h);
  }
  ~Decoded() { av_frame_free(&frame); }
};

struct Case {
  std::string name;
  int width, height;
  const char* pixFmt;
  AVPixelFormat format;
  V210Build build;
};

class V210Packer : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    av_log_set_callback(capture);
    std::lock_guard<std::mutex> lock(gLogLock);
    gLog.clear();
  }
  void TearDown() override { av_log_set_callback(av_log_default_callback); }
};

// The fixture source, and FFmpeg's own v210 of it with the same conversion
// (bilinear, which keeps the source's luma; the fast one resamples it).
TEST_P(V210Packer, PacksLikeFfmpegsV210Encoder) {
  const Case& c = GetParam();
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  const auto raw = vorlan::test::fixture({"v210pk_" + c.name + ".yuv", {"-f", "lavfi", "-i", "testsrc2=s=" + size,
                                                                       "-frames:v", "1", "-pix_fmt", c.pixFmt, "-f", "rawvideo"}});
  const auto reference = vorlan::test::fixture(
      {"v210pk_" + c.name + ".v210", {"-f", "rawvideo", "-pix_fmt", c.pixFmt, "-s", size, "-i", raw.string(),
                                      "-filter_threads", "1", "-sws_flags", "bilinear", "-pix_fmt", "yuv422p10le", "-c:v", "v210", "-f",
                                      "rawvideo"}});
  const Bytes expected = readFile(reference);
  const size_t row = size_t(c.width + 47) / 48 * 128;
  ASSERT_EQ(expected.size(), row * c.height);
  Decoded picture(readFile(raw), c.width, c.height, c.format);
  Bytes out(row * c.height, 0xAA);
  {
    trv::codecs::FFV210enc packer;
    ASSERT_TRUE(trv::codecs::init_v210_encoder(packer, c.width, c.height, {0, 1}, c.format, c.build));
    EXPECT_EQ(bool(packer.scaler), c.build == V210Build::kHevc && c.format != AV_PIX_FMT_YUV422P10LE);
    ASSERT_TRUE(trv::codecs::encode_v210(packer, picture.frame, out.data(), out.size(), c.build));
    ASSERT_TRUE(trv::codecs::encode_v210(packer, picture.frame, out.data(), out.size(), c.build));  // and again
  }
  if (c.format == AV_PIX_FMT_YUV422P10LE) {
    EXPECT_EQ(out, expected);  // no conversion: the encoder's bytes
  } else {
    // Our swscale call and the command line's scale filter may differ in
    // chroma rounding; the fields are within a code.
    int worst = 0;
    for (size_t i = 0; i + 4 <= out.size(); i += 4) {
      const uint32_t a = out[i] | out[i + 1] << 8 | out[i + 2] << 16 | uint32_t(out[i + 3]) << 24;
      const uint32_t b = expected[i] | expected[i + 1] << 8 | expected[i + 2] << 16 | uint32_t(expected[i + 3]) << 24;
      for (int s = 0; s < 30; s += 10) worst = std::max(worst, std::abs(int(a >> s & 1023) - int(b >> s & 1023)));
    }
    EXPECT_LE(worst, 1);
  }
  std::lock_guard<std::mutex> lock(gLogLock);
  EXPECT_NE(gLog.find("FFV210dec::init(...)\n"), std::string::npos);
  EXPECT_NE(gLog.find("FFV210dec::init(...) -> OK\n"), std::string::npos);
  EXPECT_NE(gLog.find("FFV210dec cleanup -> OK\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, V210Packer,
    ::testing::Values(Case{"p422_1280", 1280, 8, "yuv422p10le", AV_PIX_FMT_YUV422P10LE, V210Build::kHevc},
                      Case{"p420_1080p", 1920, 1080, "yuv420p10le", AV_PIX_FMT_YUV420P10LE, V210Build::kHevc},
                      Case{"p420_h264", 96, 6, "yuv420p10le", AV_PIX_FMT_YUV420P10LE, V210Build::kH264},
                      Case{"p420_1000x562", 1000, 562, "yuv420p10le", AV_PIX_FMT_YUV420P10LE, V210Build::kHevc},
                      Case{"p444_1000x562", 1000, 562, "yuv444p10le", AV_PIX_FMT_YUV444P10LE, V210Build::kH264},
                      Case{"p422_h264", 100, 4, "yuv422p10le", AV_PIX_FMT_YUV422P10LE, V210Build::kH264}),
    [](const auto& info) { return info.param.name; });

TEST(V210PackerFailures, UnopenedPackerAndShortDestination) {
  trv::codecs::FFV210enc unopened;
  Decoded picture(Bytes(size_t(48) * 2 * 2 * 2, 0), 48, 2, AV_PIX_FMT_YUV422P10LE);
  uint8_t out[256];
  EXPECT_FALSE(trv::codecs::encode_v210(unopened, picture.frame, out, sizeof(out)));
  trv::codecs::FFV210enc packer;
  ASSERT_TRUE(trv::codecs::init_v210_encoder(packer, 48, 2, {1, 25}, AV_PIX_FMT_YUV422P10LE));
  std::vector<uint8_t> small(100);  // the packet is 256 bytes: only 100 are copied
  EXPECT_TRUE(trv::codecs::encode_v210(packer, picture.frame, small.data(), small.size()));
}

}  // namespace
