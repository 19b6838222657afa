// The JPEG 2000 encoder and bit-rate filter: lossless codestreams decoded by
// FFmpeg and opj_decompress to exactly the picture given, the coding
// parameters as opj_dump reads them, frame budgets, fields, order and the
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/status.h>
#include <trv/threads.h>

#include "cmptoj2k/cmpto_j2k_enc.h"
#include "encoderkit/recording_sink.h"
#include "frame_budget.h"
#include "j2k_bitrate_filter.h"
#include "j2k_encoder.h"
#include "vorlan/testsupport/capturing_logger.h"
#include "vorlan/testsupport/end_status_filter.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

using namespace trv;
using namespace trv::codecs;
using vorlan::test::TempDir;

namespace {

// Both layouts fill their rows exactly at this width: 384 bytes in 8 bits, and 384 samples or 128
// whole words in 10 bits, so no padding enters the byte comparisons. The even height gives each
// field 48 rows.
constexpr int32_t kWidth = 192, kHeight = 96;

// A picture of the layout: a ramp, and noise over it when asked.
std::vector<uint8_t> makePicture(int32_t format, int32_t width, int32_t height, bool noise, uint32_t seed) {
  // The buffer starts zeroed and the generator is seeded from the argument, so the same arguments
  // give the same bytes on each call and a test can compare against a picture made earlier.
  const int32_t stride = rowBytes(width, format);
  std::vector<uint8_t> picture(size_t(stride) * height, 0);
  std::mt19937 random(seed);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = picture.data() + size_t(y) * stride;
    if (format == kPixelFormatYuv8) {
      for (int32_t i = 0; i < 2 * width; ++i)
        row[i] = uint8_t(noise ? random() & 0xff : (i * 3 + y * 5 + int(seed)) & 0xff);
    } else {
      // Samples within 4-1019, as FFmpeg's v210 encoder keeps them.
      const int32_t samples = width * 2;
      // Three 10-bit samples go into each 32-bit word, the first in the lowest bits, and the top
      // two bits stay zero. With no noise, row 0 and seed 0, the first word holds 4, 5 and 6: 4 +
      // (5 << 10) + (6 << 20) = 6296580.
      for (int32_t i = 0; i < samples; i += 3) {
        uint32_t word = 0;
        for (int32_t k = 0; k < 3; ++k) {
          const uint32_t v = 4 + (noise ? random() % 1016 : uint32_t(i + k + 7 * y + int(seed)) % 1016);
          word |= v << (10 * k);
        }
        std::memcpy(row + (i / 3) * 4, &word, 4);
      }
    }
  }
  return picture;
}

// The sample's buffer has the size of the width and height given here, whatever the picture's own
// size. The copy stops at the smaller of the two, so a test can pass fewer rows than the picture
// has to get a short frame. The video reference is dropped here, which leaves the caller just the
// sample to release.
TRVSample* makeFrame(const std::vector<uint8_t>& picture, int32_t format, int32_t width, int32_t height, int32_t number) {
  TRVDataSample* video = nullptr;
  EXPECT_EQ(createVideoDataSample(&video, nullptr, width, height, format), kStatusOk);
  std::memcpy(video->getBuffer(0), picture.data(), std::min<size_t>(picture.size(), size_t(video->getSize(0))));
  TRVSample* sample = nullptr;
  EXPECT_EQ(createSample(&sample, video, nullptr, nullptr, nullptr, kSampleFrame, 0, 25, number, number), kStatusOk);
  video->release();
  return sample;
}

// Writes each value at its byte offset in a fresh record and hands that to the filter. The record
// lives on this function's stack, so a filter must take what it needs before setProperty returns.
void send(TRVFilter* f, int32_t id, std::vector<std::pair<int, int32_t>> fields) {
  TRVProperty p = makeProperty(id);
  for (const auto& [offset, value] : fields) p.write<int32_t>(offset, value);
  f->setProperty(&p);
}

// An encoder with a recording sink behind it, configured in the constructor. Nothing is checked
// there: a set-up the encoder refuses shows as the status of the first encode call. Both objects
// start with the reference held here, which the destructor gives back.
struct Chain {
  TRVFilter* encoder = new J2KEncoder();
  RecordingSink* sink = new RecordingSink();
  Chain(int32_t format, int32_t quality, int32_t width, int32_t height, int32_t interlaced, int32_t num = 25,
        int32_t den = 1) {
    // The sink is attached before the first record is sent, so that the encoder has a next filter
    // from the start.
    encoder->append(sink);
    send(encoder, kPropPixelFormat, {{4, format}});
    send(encoder, kPropFrameGeometry, {{4, width}, {8, height}, {12, interlaced}});
    send(encoder, kPropCodecQuality, {{4, quality}});
    send(encoder, kPropFrameRate, {{4, num}, {8, den}});
  }
  ~Chain() {
    // The encoder goes first: its output loop may still be handing frames to the sink until the
    // release has ended it.
    encoder->release();
    sink->release();
  }
  TRVStatus encode(const std::vector<uint8_t>& picture, int32_t format, int32_t width, int32_t height, int32_t n) {
    TRVSample* s = makeFrame(picture, format, width, height, n);
    const TRVStatus status = encoder->process(s);
    // The test's reference goes as soon as process returns, while the picture may still be coding
    // on a worker. The encoder therefore has to hold the sample itself for as long as the frame is
    // pending.
    s->release();
    return status;
  }
};

std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// FFmpeg's decode of a codestream in the layout (its v210 encoder for v210).
std::vector<uint8_t> ffmpegDecode(const TempDir& dir, const std::vector<uint8_t>& codestream, int32_t format) {
  // The file names are fixed and FFmpeg runs with -y, so each call overwrites the files of the one
  // before. Tests can decode many frames in one directory, but one after the other.
  vorlan::test::writeFile(dir / "in.j2k", bytes(codestream));
  const auto r = vorlan::test::runProgram(
      "/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", (dir / "in.j2k").string(),
                          format == kPixelFormatYuv8 ? "-pix_fmt" : "-c:v", format == kPixelFormatYuv8 ? "uyvy422" : "v210",
                          "-f", "rawvideo", (dir / "out.raw").string()});
  EXPECT_EQ(r.rawStatus, 0) << r.err;
  const std::string out = vorlan::test::readFile(dir / "out.raw");
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Takes one field out of a full picture: every second row, starting at row 0 or row 1. With a
// stride of 384, field 1 copies from offsets 384, 1152, 1920 and so on, which makes 48 rows of a
// 96-row picture.
std::vector<uint8_t> weaveField(const std::vector<uint8_t>& picture, int32_t stride, int field) {
  std::vector<uint8_t> rows;
  for (size_t off = size_t(field) * stride; off + stride <= picture.size(); off += 2 * size_t(stride))
    rows.insert(rows.end(), picture.begin() + off, picture.begin() + off + stride);
  return rows;
}

}  // namespace

TEST(J2KFrameBudget, QualityCodesAndRates) {
  struct Case {
    int32_t quality;
    uint32_t num, den;
    int32_t interlaced;
    uint32_t budget, limit;
  };
  // The budget is the byte rate divided by the frame rate: 701 stands for 100 Mbit/s here, so
  // 12500000 / 25 = 500000, and at 30000/1001 it is 417083. Interlaced doubles the budget. The
  // limit is for one image: the budget, halved for two fields, less a reserve of 10240 bytes, so
  // 1000000 / 2 - 10240 = 489760. Quality 0 counts as 701, and a zero in the rate gives 0.
  const Case cases[] = {
      {701, 25, 1, 0, 500000, 489760},      {701, 30000, 1001, 0, 417083, 406843},
      {701, 25, 1, 1, 1000000, 489760},     {705, 25, 1, 0, 1250000, 1239760},
      {705, 25, 1, 1, 2500000, 1239760},    {702, 25, 1, 0, 600000, 589760},
      {703, 25, 1, 0, 800000, 789760},      {704, 25, 1, 0, 1000000, 989760},
      {706, 25, 1, 0, 2500000, 2489760},    {0, 25, 1, 0, 500000, 489760},
      {701, 0, 1, 0, 0, 0},                 {701, 25, 0, 0, 0, 0},
      {701, 1250, 1, 0, 10000, 0},  // a budget under the reserve leaves no room
  };
  // The 1250 frames a second case has 10000 bytes, less than the 10240 reserved, and must give a
  // limit of 0; an unsigned subtraction would otherwise wrap round to a huge one.
  for (const Case& c : cases) {
    const uint32_t budget = frameBudget(c.quality, c.num, c.den, c.interlaced);
    EXPECT_EQ(budget, c.budget) << c.quality << " " << c.num << "/" << c.den << " i" << c.interlaced;
    EXPECT_EQ(imageLimit(budget, c.interlaced), c.limit) << c.quality << " " << c.num << "/" << c.den;
  }
}

TEST(J2KEncoder, LosslessDecodesInFfmpegAndOpenJpegToTheInput) {
  for (const int32_t format : {kPixelFormatYuv8, kPixelFormatYuv10}) {
    SCOPED_TRACE(format);
    TempDir dir("j2kenc");
    Chain chain(format, kQualityLossless, kWidth, kHeight, 0);
    std::vector<std::vector<uint8_t>> pictures;
    for (int n = 0; n < 3; ++n) {
      // Two ramps come first and noise last. Noise hardly compresses, so the last frame exercises
      // the coder most, and it is the one given to the OpenJPEG tools below.
      pictures.push_back(makePicture(format, kWidth, kHeight, n == 2, uint32_t(n)));
      ASSERT_EQ(chain.encode(pictures.back(), format, kWidth, kHeight, n), kStatusOk);
    }
    // process returns before the picture is coded, so the sink may be read once the stream's end
    // has waited for the frames still held.
    ASSERT_EQ(chain.encoder->endOfStream(0, 0), kStatusOk);
    ASSERT_EQ(chain.sink->frames.size(), 3u);
    for (int n = 0; n < 3; ++n) {
      const std::vector<uint8_t>& cs = chain.sink->frames[n];
      ASSERT_GT(cs.size(), 2u);
      EXPECT_EQ(cs[cs.size() - 2], 0xFF);  // exactly the codestream, ending at EOC
      EXPECT_EQ(cs.back(), 0xD9);
      EXPECT_EQ(chain.sink->frameNumbers[n], n);
      EXPECT_EQ(ffmpegDecode(dir, cs, format), pictures[n]) << "frame " << n;
    }
    // opj_decompress reads it, and opj_dump shows the coding parameters.
    vorlan::test::writeFile(dir / "f.j2k", bytes(chain.sink->frames[2]));
    const auto dec = vorlan::test::runProgram("/usr/bin/opj_decompress",
                                              {"-i", (dir / "f.j2k").string(), "-o", (dir / "f.raw").string()});
    EXPECT_EQ(dec.rawStatus, 0) << dec.err << dec.out;
    // The raw output uses whole bytes for each sample: 192 * 96 * 3 = 55296 bytes for 8 bits, and
    // twice that for 10 bits, which need two bytes each.
    const int bits = format == kPixelFormatYuv8 ? 8 : 10;
    // opj_decompress brings the chroma to full size in its raw output.
    EXPECT_EQ(vorlan::test::readFile(dir / "f.raw").size(), size_t(kWidth * kHeight * 3 * ((bits + 7) / 8)));
    const auto dump = vorlan::test::runProgram("/usr/bin/opj_dump", {"-i", (dir / "f.j2k").string()});
    ASSERT_EQ(dump.rawStatus, 0) << dump.err;
    // In the terms of opj_dump these are chroma halved across but not down, layer progression
    // first, no colour transform, five resolutions, 32x32 code blocks, precincts of 2^8 by 2^8,
    // and the reversible wavelet, without which the coding could not be lossless.
    for (const std::string& text : {std::string("dx=2, dy=1"), std::string("prg=0"),
                                    std::string("mct=0"), std::string("numresolutions=5"),
                                    std::string("cblkw=2^5"), std::string("cblkh=2^5"), std::string("(8,8)"),
                                    std::string("qmfbid=1"), std::string("prec=" + std::to_string(bits))})
      EXPECT_NE(dump.out.find(text), std::string::npos) << text << "\n" << dump.out;
  }
}

// The threads of this process.
size_t threadCount() {
  // Linux keeps one directory in /proc/self/task for each live thread, so the number of entries is
  // the number of threads. A thread that has been joined is no longer counted.
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The kit's workers run the library's code: none may outlive the encoders,
// or a worker still running when the engine unloads the library runs code
// that is gone.
TEST(J2KEncoder, NoThreadOfTheKitOutlivesTheEncoders) {
  // The count is taken before any encoder exists. The second round shows that the shared context
  // can be made again after the last encoder has destroyed it.
  const size_t before = threadCount();
  for (int round = 0; round < 2; ++round) {
    {
      // Two encoders live at once and share one context. The first to be released must leave the
      // workers running for the other, and the second must end them.
      Chain first(kPixelFormatYuv8, kQualityLossless, kWidth, kHeight, 0);
      Chain second(kPixelFormatYuv8, kQualityLossless, kWidth, kHeight, 0);
      const std::vector<uint8_t> picture = makePicture(kPixelFormatYuv8, kWidth, kHeight, true, 7);
      ASSERT_EQ(first.encode(picture, kPixelFormatYuv8, kWidth, kHeight, 0), kStatusOk);
      ASSERT_EQ(second.encode(picture, kPixelFormatYuv8, kWidth, kHeight, 0), kStatusOk);
      ASSERT_EQ(first.encoder->endOfStream(0, 0), kStatusOk);
      ASSERT_EQ(second.encoder->endOfStream(0, 0), kStatusOk);
      EXPECT_EQ(first.sink->frames.size(), 1u);
      EXPECT_EQ(second.sink->frames.size(), 1u);
      // Without this check the equality after the block would also hold if no thread had ever been
      // started.
      EXPECT_GT(threadCount(), before);
    }
    // Released: their threads are joined before the release returns.
    EXPECT_EQ(threadCount(), before) << "round " << round;
  }
}

TEST(J2KEncoder, RateLimitedFramesAreOneBudgetLongAndFit) {
  // 600 frames a second keeps the budget small enough for a small picture.
  const uint32_t budget = frameBudget(701, 600, 1, 0);
  // The budget is 12500000 / 600, or 20833 bytes, and the limit 20833 - 10240 = 10593. An 8-bit
  // picture has 36864 bytes raw, so the noise frames cannot fit without loss and the limit really
  // has to work.
  const uint32_t limit = imageLimit(budget, 0);
  for (const int32_t format : {kPixelFormatYuv8, kPixelFormatYuv10}) {
    SCOPED_TRACE(format);
    TempDir dir("j2kenc");
    Chain chain(format, 701, kWidth, kHeight, 0, 600, 1);
    std::vector<std::vector<uint8_t>> pictures;
    for (int n = 0; n < 4; ++n) {
      pictures.push_back(makePicture(format, kWidth, kHeight, n % 2 == 1, uint32_t(n)));
      ASSERT_EQ(chain.encode(pictures.back(), format, kWidth, kHeight, n), kStatusOk);
    }
    ASSERT_EQ(chain.encoder->endOfStream(0, 0), kStatusOk);
    ASSERT_EQ(chain.sink->frames.size(), 4u);
    for (const auto& frame : chain.sink->frames) {
      EXPECT_EQ(frame.size(), budget);
      // The offset just behind the last FF D9 is where the codestream ends. The search needs no
      // length from the encoder because the padding is all zeros, which is checked below, and so
      // cannot contain a marker.
      const size_t used = lastEndOfCodestream(frame.data(), frame.size());
      EXPECT_LE(used, limit);
      EXPECT_LT(used, frame.size());
      EXPECT_TRUE(std::all_of(frame.begin() + used, frame.end(), [](uint8_t b) { return b == 0; }));
      const auto decoded = ffmpegDecode(dir, std::vector<uint8_t>(frame.begin(), frame.begin() + used), format);
      // Rate-limited coding loses detail, so just the size of the decoded picture is compared, not
      // its bytes.
      EXPECT_EQ(decoded.size(), pictures[0].size());
    }
  }
}

TEST(J2KEncoder, FieldsAreTwoHalfHeightCodestreamsFirstFieldFirst) {
  for (const int32_t quality : {kQualityLossless, 705}) {
    SCOPED_TRACE(quality);
    TempDir dir("j2kenc");
    const int32_t format = kPixelFormatYuv8, stride = rowBytes(kWidth, format);
    // At 1200 frames a second quality 705 leaves roughly 15800 bytes for each field, while a raw
    // field has 18432. The limit is thus small enough to matter for this small picture. The
    // lossless run keeps an ordinary rate.
    Chain chain(format, quality, kWidth, kHeight, 1, quality == kQualityLossless ? 25 : 1200, 1);
    const auto picture = makePicture(format, kWidth, kHeight, false, 3);
    ASSERT_EQ(chain.encode(picture, format, kWidth, kHeight, 0), kStatusOk);
    ASSERT_EQ(chain.encoder->endOfStream(0, 0), kStatusOk);
    ASSERT_EQ(chain.sink->frames.size(), 1u);
    const auto& frame = chain.sink->frames[0];
    if (quality != kQualityLossless) {
      EXPECT_EQ(frame.size(), frameBudget(705, 1200, 1, 1));
    }
    // Marker segments keep FF D9 out of the coded data, so the first is the
    // first field's end.
    size_t first = 2;
    while (first < frame.size() && !(frame[first - 2] == 0xFF && frame[first - 1] == 0xD9)) ++first;
    // The last end marker belongs to the second field. In the lossless case nothing follows it, so
    // it must coincide with the end of the buffer.
    const size_t second = lastEndOfCodestream(frame.data(), frame.size());
    if (quality == kQualityLossless) {
      EXPECT_EQ(second, frame.size());
    }
    // The limit binds only the rate-limited run. Adding the whole frame size in the lossless run
    // makes the comparison true there whatever imageLimit returns.
    EXPECT_LE(first, imageLimit(frameBudget(quality, 1200, 1, 1), 1) + (quality == kQualityLossless ? frame.size() : 0));
    const auto f1 = ffmpegDecode(dir, std::vector<uint8_t>(frame.begin(), frame.begin() + first), format);
    // The second field is decoded from the byte right behind the first one's end marker. This
    // holds only while the two codestreams are joined without a gap, with all padding behind the
    // second.
    const auto f2 = ffmpegDecode(dir, std::vector<uint8_t>(frame.begin() + first, frame.begin() + second), format);
    ASSERT_EQ(f1.size(), size_t(stride) * kHeight / 2);
    ASSERT_EQ(f2.size(), size_t(stride) * kHeight / 2);
    if (quality == kQualityLossless) {
      // Field 0 is the one that starts at row 0, so this also fixes which field comes first in the
      // buffer.
      EXPECT_EQ(f1, weaveField(picture, stride, 0));
      EXPECT_EQ(f2, weaveField(picture, stride, 1));
    }
  }
}

TEST(J2KEncoder, FramesLeaveInSubmissionOrder) {
  // Noise frames take longer than flat ones, so the workers finish out of order.
  Chain chain(kPixelFormatYuv8, kQualityLossless, kWidth, kHeight, 0);
  std::vector<std::vector<uint8_t>> pictures;
  for (int n = 0; n < 24; ++n) {
    pictures.push_back(makePicture(kPixelFormatYuv8, kWidth, kHeight, n % 3 == 0, uint32_t(n)));
    ASSERT_EQ(chain.encode(pictures.back(), kPixelFormatYuv8, kWidth, kHeight, n), kStatusOk);
  }
  ASSERT_EQ(chain.encoder->endOfStream(0, 0), kStatusOk);
  ASSERT_EQ(chain.sink->frames.size(), 24u);
  EXPECT_EQ(chain.sink->ends, 1);
  // The numbers must match position by position. A frame finished early has to wait in the encoder
  // until those submitted before it have gone on.
  for (int n = 0; n < 24; ++n) EXPECT_EQ(chain.sink->frameNumbers[n], n);
}

namespace {

// The codestreams of the kit for the pictures, in order, from a context of
// `workers` workers; `ended` tells it after the submissions that no image
// follows, so that the images still waiting are coded on several threads
// each. On one worker every image is coded on one thread.
std::vector<std::vector<uint8_t>> kitCodestreams(const std::vector<std::vector<uint8_t>>& pictures, bool lossless,
                                                 int workers, bool ended) {
  // Shared between the kit's workers, which run the callback, and the waiting caller. The lock
  // guards both the results and the count. It lives on the caller's stack, so the context must be
  // destroyed before the function returns.
  struct Done {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> codestreams;
    size_t finished = 0;
  } done;
  // Each picture has its own slot from the start, so a callback can store its result by index in
  // whatever order the images finish, without resizing the vector.
  done.codestreams.resize(pictures.size());
  cmpto_j2k_enc_ctx_cfg* settings = nullptr;
  cmpto_j2k_enc_ctx* ctx = nullptr;
  EXPECT_EQ(cmpto_j2k_enc_ctx_cfg_create(&settings), CMPTO_OK);
  EXPECT_EQ(cmpto_j2k_enc_ctx_cfg_add_cpu(settings, workers, 0, 0), CMPTO_OK);
  EXPECT_EQ(cmpto_j2k_enc_ctx_cfg_set_img_limit(settings, 64), CMPTO_OK);
  EXPECT_EQ(cmpto_j2k_enc_ctx_cfg_set_encoded_img_callback(
                settings,
                [](void* user, cmpto_j2k_enc_img* image, int status) {
                  auto* d = static_cast<Done*>(user);
                  void* custom = nullptr;
                  size_t size = 0, length = 0;
                  void* data = nullptr;
                  cmpto_j2k_enc_img_get_custom_data(image, &custom, &size);
                  size_t index = 0;
                  // The index was copied into the image's custom data before it was submitted. It
                  // has to be read out before the image is destroyed, and memcpy makes no demand
                  // on the alignment of that memory.
                  std::memcpy(&index, custom, sizeof index);
                  std::vector<uint8_t> bytes;
                  // The codestream belongs to the image, so it is copied out before the image is
                  // destroyed. A failed image leaves an empty vector but is still counted, so the
                  // caller does not wait for it forever.
                  if (status == CMPTO_OK && cmpto_j2k_enc_img_get_cstream(image, &data, &length) == CMPTO_OK)
                    bytes.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
                  cmpto_j2k_enc_img_destroy(image);
                  std::lock_guard<std::mutex> held(d->lock);
                  d->codestreams[index] = std::move(bytes);
                  ++d->finished;
                  d->changed.notify_all();
                },
                &done),
            CMPTO_OK);
  EXPECT_EQ(cmpto_j2k_enc_ctx_create(settings, &ctx), CMPTO_OK);
  cmpto_j2k_enc_ctx_cfg_destroy(settings);
  cmpto_j2k_enc_cfg* stream = nullptr;
  EXPECT_EQ(cmpto_j2k_enc_cfg_create(ctx, &stream), CMPTO_OK);
  // The resolutions, code blocks and precincts are those the lossless encoder test finds in
  // opj_dump's output, so the comparison covers streams of the same structure as the filter's.
  cmpto_j2k_enc_cfg_set_resolutions(stream, 5);
  cmpto_j2k_enc_cfg_set_codeblock_size(stream, 32, 32);
  cmpto_j2k_enc_cfg_set_precinct_size(stream, 256, 256);
  cmpto_j2k_enc_cfg_set_size(stream, kWidth, kHeight);
  cmpto_j2k_enc_cfg_set_samples_format_type(stream, CMPTO_422_U10_V210);
  cmpto_j2k_enc_cfg_set_lossless(stream, lossless ? 1 : 0);
  cmpto_j2k_enc_cfg_set_rate_limit(stream, 0, 0, lossless ? 0 : 12000);
  for (size_t i = 0; i < pictures.size(); ++i) {
    cmpto_j2k_enc_img* image = nullptr;
    void* samples = nullptr;
    void* custom = nullptr;
    EXPECT_EQ(cmpto_j2k_enc_img_create(ctx, &image), CMPTO_OK);
    EXPECT_EQ(cmpto_j2k_enc_img_get_samples_buffer(image, pictures[i].size(), &samples), CMPTO_OK);
    std::memcpy(samples, pictures[i].data(), pictures[i].size());
    EXPECT_EQ(cmpto_j2k_enc_img_allocate_custom_data(image, sizeof i, &custom), CMPTO_OK);
    std::memcpy(custom, &i, sizeof i);
    // From here the image is the callback's to destroy. The caller keeps no pointer to it, since a
    // worker may finish it before the loop takes its next step.
    EXPECT_EQ(cmpto_j2k_enc_img_encode(image, stream), CMPTO_OK);
  }
  if (ended) EXPECT_EQ(cmpto_j2k_enc_ctx_input_ended(ctx), CMPTO_OK);
  {
    std::unique_lock<std::mutex> held(done.lock);
    // Waits for the count and not for a single notification, so results that arrived before the
    // wait began are not missed.
    done.changed.wait(held, [&] { return done.finished == pictures.size(); });
  }
  // The stream configuration was made from the context and goes before it. Destroying the context
  // after the wait ends the workers while the results they refer to still exist.
  cmpto_j2k_enc_cfg_destroy(stream);
  cmpto_j2k_enc_ctx_destroy(ctx);
  return done.codestreams;
}

}  // namespace

// The first images of a stream and its last ones, spread over the workers'
// threads, come out as they do from one thread each.
TEST(J2KEncoderKit, ImagesCodedOnSeveralThreadsGiveTheSameCodestreams) {
  // Noise at the even numbers and ramps at the odd ones give neighbouring images very different
  // coding times, so the workers' loads vary within one run.
  std::vector<std::vector<uint8_t>> pictures;
  for (int n = 0; n < 10; ++n) pictures.push_back(makePicture(kPixelFormatYuv10, kWidth, kHeight, n % 2 == 0, uint32_t(n)));
  for (const bool lossless : {true, false}) {
    SCOPED_TRACE(lossless ? "lossless" : "rate-limited");
    const auto oneThread = kitCodestreams(pictures, lossless, 1, false);
    // One worker gives the reference. The other runs have two or four workers, and with four the
    // end of input is both announced and left out, since it changes how many threads the waiting
    // images are spread over.
    for (const auto& [workers, ended] : {std::pair{2, true}, std::pair{4, false}, std::pair{4, true}}) {
      SCOPED_TRACE(std::to_string(workers) + (ended ? " workers, input ended" : " workers"));
      const auto spread = kitCodestreams(pictures, lossless, workers, ended);
      for (size_t n = 0; n < pictures.size(); ++n) {
        // An empty reference would equal an empty result, and two failed runs would pass as
        // identical.
        ASSERT_FALSE(oneThread[n].empty()) << n;
        EXPECT_EQ(spread[n], oneThread[n]) << "image " << n;
      }
    }
  }
}

TEST(J2KEncoder, RefusedSetUpsAndPictures) {
  struct Case {
    const char* what;
    int32_t format, quality, num, den;
    TRVStatus first;
  };
  const Case cases[] = {
      {"pixel format 5", 5, kQualityLossless, 25, 1, kStatusNotInitialized},
      {"rate 0", kPixelFormatYuv8, 701, 0, 1, kStatusNotInitialized},
      {"budget under the reserve", kPixelFormatYuv8, 701, 1250, 1, kStatusNotInitialized},
  };
  const auto picture = makePicture(kPixelFormatYuv8, kWidth, kHeight, false, 0);
  for (const Case& c : cases) {
    Chain chain(c.format, c.quality, kWidth, kHeight, 0, c.num, c.den);
    // The set-up is tried with the first picture, so the refusal shows here and not when the
    // records are sent. The second call must give the same status: a refused set-up does not turn
    // into a working one with the next frame.
    EXPECT_EQ(chain.encode(picture, kPixelFormatYuv8, kWidth, kHeight, 0), c.first) << c.what;
    EXPECT_EQ(chain.encode(picture, kPixelFormatYuv8, kWidth, kHeight, 1), c.first) << c.what;
    EXPECT_TRUE(chain.sink->frames.empty()) << c.what;
  }
  {
    // Only the first pixel format counts.
    Chain chain(kPixelFormatYuv8, kQualityLossless, kWidth, kHeight, 0);
    send(chain.encoder, kPropPixelFormat, {{4, 5}});
    EXPECT_EQ(chain.encode(picture, kPixelFormatYuv8, kWidth, kHeight, 0), kStatusOk);
    EXPECT_EQ(chain.encoder->endOfStream(0, 0), kStatusOk);
    EXPECT_EQ(chain.sink->frames.size(), 1u);
  }
  {
    // A picture shorter than its rows.
    Chain chain(kPixelFormatYuv8, kQualityLossless, kWidth, kHeight * 2, 0);
    // The encoder is set up for 192 rows and the sample has 96. The refusal concerns this picture
    // alone, so the end of the stream still succeeds.
    EXPECT_EQ(chain.encode(picture, kPixelFormatYuv8, kWidth, kHeight, 0), kStatusWrongData);
    EXPECT_EQ(chain.encoder->endOfStream(0, 0), kStatusOk);
    EXPECT_TRUE(chain.sink->frames.empty());
  }
  {
    // A sample without video passes on; without a next filter it is 2.
    TRVFilter* alone = new J2KEncoder();
    TRVSample* empty = nullptr;
    ASSERT_EQ(createSample(&empty, nullptr, nullptr, nullptr, nullptr, kSampleFrame, 0, 25, 0, 0), kStatusOk);
    // The same status covers a sample with nowhere to go and a null sample. The encoder has
    // received no records here, so neither case depends on a set-up.
    EXPECT_EQ(alone->process(empty), kStatusWrongPointer);
    EXPECT_EQ(alone->process(nullptr), kStatusWrongPointer);
    empty->release();
    alone->release();
  }
}

// A geometry record that comes after the set-up changes nothing of the
// stream: its images keep the size and fields they were set up with. A
// picture of the started geometry codes as the first did (not as one
// progressive image of the top half's rows), one shorter than the started
// rows is refused alone, and the frames after it still code.
TEST(J2KEncoder, AGeometryRecordAfterTheSetUpKeepsTheStartedImages) {
  struct Case {
    const char* what;
    int32_t height, interlaced;  // of the record
    int32_t pictureHeight;
    TRVStatus status;
  };
  const Case cases[] = {
      {"progressive record", kHeight, 0, kHeight, kStatusOk},
      {"shorter record", kHeight / 2, 1, kHeight / 2, kStatusWrongData},
  };
  const int32_t format = kPixelFormatYuv8;
  const auto picture = makePicture(format, kWidth, kHeight, false, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chain chain(format, kQualityLossless, kWidth, kHeight, 1);
    // The first picture makes the encoder set itself up as interlaced with 96 rows. It has to come
    // before the record, which would otherwise simply configure the stream.
    ASSERT_EQ(chain.encode(picture, format, kWidth, kHeight, 0), kStatusOk);
    send(chain.encoder, kPropFrameGeometry, {{4, kWidth}, {8, c.height}, {12, c.interlaced}});
    EXPECT_EQ(chain.encode(picture, format, kWidth, c.pictureHeight, 1), c.status);
    EXPECT_EQ(chain.encode(picture, format, kWidth, kHeight, 2), kStatusOk);
    ASSERT_EQ(chain.encoder->endOfStream(0, 0), kStatusOk);
    // A refused picture leaves a gap in the numbers: 0 and 2 arrive and 1 is missing. The frame
    // after it must not be lost with it.
    const std::vector<int32_t> numbers = c.status == kStatusOk ? std::vector<int32_t>{0, 1, 2} : std::vector<int32_t>{0, 2};
    EXPECT_EQ(chain.sink->frameNumbers, numbers);
    // The same picture coded losslessly with the same settings gives the same bytes. A frame coded
    // by the later record, as one progressive image, would differ from frame 0.
    for (size_t i = 1; i < chain.sink->frames.size(); ++i)
      EXPECT_TRUE(chain.sink->frames[i] == chain.sink->frames[0]) << "frame " << chain.sink->frameNumbers[i];
  }
}

TEST(J2KBitrateFilter, CutsBehindTheLastEndMarkerUnlessConstant) {
  struct Case {
    const char* what;
    std::vector<uint8_t> buffer;
    bool constant;
    size_t used;
  };
  // The length kept runs to the byte behind the last FF D9 in the buffer. In the first case the
  // marker is at offsets 4 and 5, so 6 bytes stay. In the second a later marker at 5 and 6 wins,
  // so 7 stay. Without a marker, or with a constant bit rate, the buffer keeps its full length.
  const Case cases[] = {
      {"codestream then zero padding", {0xFF, 0x4F, 1, 2, 0xFF, 0xD9, 0, 0, 0, 0}, false, 6},
      {"end marker inside the padding", {0xFF, 0x4F, 0xFF, 0xD9, 0, 0xFF, 0xD9, 0, 0}, false, 7},
      {"two fields", {0xFF, 0x4F, 0xFF, 0xD9, 0xFF, 0x4F, 0xFF, 0xD9, 0}, false, 8},
      {"constant bit rate", {0xFF, 0x4F, 0xFF, 0xD9, 0, 0}, true, 6},
      {"no end marker", {0xFF, 0x4F, 1, 2, 3}, false, 5},
      {"marker at the very end", {1, 0xFF, 0xD9}, false, 3},
  };
  for (const Case& c : cases) {
    auto* filter = new J2KBitrateFilter();
    auto* sink = new RecordingSink();
    filter->append(sink);
    // The field at 12 of the quality record selects the constant bit rate, in which the padding is
    // part of the stream and must survive.
    send(filter, kPropCodecQuality, {{4, 701}, {12, c.constant ? 1 : 0}});
    const uint32_t size = uint32_t(c.buffer.size());
    TRVDataSample* video = nullptr;
    ASSERT_EQ(createDataSample(&video, nullptr, &size, &size, 1, nullptr, nullptr), kStatusOk);
    std::memcpy(video->getBuffer(0), c.buffer.data(), size);
    TRVSample* s = nullptr;
    ASSERT_EQ(createSample(&s, video, nullptr, nullptr, nullptr, kSampleFrame, 0, 25, 0, 0), kStatusOk);
    EXPECT_EQ(filter->process(s), kStatusOk);
    ASSERT_EQ(sink->frames.size(), 1u) << c.what;
    EXPECT_EQ(sink->frames[0].size(), c.used) << c.what;
    EXPECT_TRUE(std::equal(sink->frames[0].begin(), sink->frames[0].end(), c.buffer.begin())) << c.what;
    // The filter reads the record for itself and must still pass it on, so that the filters behind
    // learn the quality as well.
    EXPECT_EQ(sink->lastProperty.count(kPropCodecQuality), 1u) << c.what;
    TRVProperty p = makeProperty(kPropCodecQuality);
    EXPECT_EQ(filter->getProperty(&p), kStatusUnsupportedProperty);
    s->release();
    video->release();
    filter->release();
    sink->release();
  }
}

namespace {
// A next filter that refuses every frame.
class RefusingSink final : public RefCounted<TRVFilter> {
 public:
  const char* getName() override { return "refusing sink"; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  // Frames are refused here while the end of the stream is accepted, so an error the encoder
  // returns at the end can come only from a frame it failed to pass on.
  TRVStatus process(TRVSample*) override { return kStatusWriteError; }
  TRVStatus endOfStream(int32_t, int32_t) override { return kStatusOk; }
};
}  // namespace

TEST(J2KEncoder, OpenJpegsLinesReachTheEngineLog) {
  for (const int32_t interlaced : {0, 1}) {
    SCOPED_TRACE(interlaced ? "fields" : "frame");
    Chain chain(kPixelFormatYuv8, kQualityLossless, kWidth, kHeight, interlaced);
    auto* logger = new vorlan::test::CapturingLogger;
    TRVProperty record = makeProperty(kPropLogger);
    record.write<TRVLogger*>(4, logger);
    chain.encoder->setProperty(&record);
    // Two half-height images are coded for an interlaced picture and one for a progressive one,
    // which the count of tile lines must reflect: the messages of both fields have to be kept
    // until the frame is sent.
    EXPECT_EQ(chain.encode(makePicture(kPixelFormatYuv8, kWidth, kHeight, false, 0), kPixelFormatYuv8, kWidth,
                           kHeight, 0),
              kStatusOk);
    EXPECT_EQ(chain.encoder->endOfStream(0, 0), kStatusOk);
    // OpenJPEG names each tile it codes: one line for each coded image.
    size_t said = 0;
    for (const auto& line : logger->lines) {
      EXPECT_EQ(line.function, "OpenJPEG") << line.text;
      EXPECT_EQ(line.level, kLogDebug) << line.text;
      if (line.text.find("tile number") != std::string::npos) ++said;
    }
    EXPECT_EQ(said, size_t(interlaced ? 2 : 1));
    logger->release();
  }
}

TEST(J2KEncoder, ADownstreamFailureIsReported) {
  TRVFilter* encoder = new J2KEncoder();
  auto* sink = new RefusingSink();
  encoder->append(sink);
  send(encoder, kPropPixelFormat, {{4, kPixelFormatYuv8}});
  send(encoder, kPropFrameGeometry, {{4, kWidth}, {8, kHeight}, {12, 0}});
  send(encoder, kPropCodecQuality, {{4, kQualityLossless}});
  TRVSample* s = makeFrame(makePicture(kPixelFormatYuv8, kWidth, kHeight, false, 0), kPixelFormatYuv8, kWidth, kHeight, 0);
  // process succeeds because it only submits the picture; the sink's refusal happens later, on the
  // output loop. The end of the stream waits for that and reports it, and the failure then stays:
  // the next process call returns it too.
  EXPECT_EQ(encoder->process(s), kStatusOk);
  EXPECT_EQ(encoder->endOfStream(0, 0), kStatusWriteError);
  EXPECT_EQ(encoder->process(s), kStatusWriteError);
  s->release();
  encoder->release();
  sink->release();
}

// Frames in flight on the kit's workers when the stream ends, refused by the
// filter behind: they are lost, so the end the chain behind learns is a
// failure, never a success. A failed run keeps its own status.
TEST(J2KEncoder, FramesLostInFlightEndTheStreamAsAFailure) {
  const struct {
    const char* name;
    bool refusing;
    // `given` is the status the test ends the stream with, and `told` the one the last filter must
    // receive. They differ only when a run that was going well loses frames.
    int32_t given, told;
  } cases[] = {
      {"taken", false, kStatusOk, kStatusOk},
      {"refused", true, kStatusOk, kStatusWriteError},
      {"refused in a stopped run", true, kStatusAbortedByUser, kStatusAbortedByUser},
  };
  constexpr int kFrames = 3;
  const auto picture = makePicture(kPixelFormatYuv8, kWidth, kHeight, false, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRVFilter* encoder = new J2KEncoder();
    auto* refuser = new vorlan::test::RefusingFilter;
    refuser->refusing = c.refusing;
    auto* behind = new vorlan::test::EndStatusFilter;
    encoder->append(refuser);
    encoder->append(behind);
    send(encoder, kPropPixelFormat, {{4, kPixelFormatYuv8}});
    send(encoder, kPropFrameGeometry, {{4, kWidth}, {8, kHeight}, {12, 0}});
    send(encoder, kPropCodecQuality, {{4, kQualityLossless}});
    // The first frame is always taken in; a refusal may stop those after it.
    for (int i = 0; i < kFrames; ++i) {
      TRVSample* s = makeFrame(picture, kPixelFormatYuv8, kWidth, kHeight, i);
      const TRVStatus status = encoder->process(s);
      s->release();
      // The refusal reaches the encoder from the output loop at some moment after the first frame,
      // so whether the later calls still succeed depends on timing and is left unchecked.
      if (i == 0 || !c.refusing) {
        EXPECT_EQ(status, kStatusOk) << i;
      }
    }
    const TRVStatus ended = encoder->endOfStream(1, c.given);
    EXPECT_GE(refuser->offered.load(), 1);
    if (!c.refusing) {
      EXPECT_EQ(refuser->offered.load(), kFrames);
    }
    // The return value reports the encoder's own loss even in the stopped run, whereas the status
    // passed down the chain keeps the abort. The two are therefore checked separately.
    EXPECT_EQ(ended, c.refusing ? kStatusWriteError : kStatusOk);
    EXPECT_EQ(behind->told, c.told);
    encoder->release();
    refuser->release();
    behind->release();
  }
}

namespace {
// Returns 0 for sizes that differ or empty input, which fails a quality comparison, and 99 for
// identical data, where the formula would divide by zero. If each byte is off by one, the sum
// equals the count and the result is 10 * log10(65025), about 48.1 dB.
double psnr8(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}
}  // namespace

TEST(J2KEncoder, RateLimitedQualityMatchesOpjCompressAtTheSameSize) {
  // A smooth picture with a little noise, coded at 400 frames a second.
  constexpr int32_t w = 256, h = 128;
  // At 400 frames a second the budget is 31250 bytes and the limit 21010, against 65536 bytes of
  // raw picture, so both encoders have to discard detail.
  std::vector<uint8_t> picture(size_t(w) * h * 2);
  std::mt19937 random(7);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t i = 0; i < 2 * w; ++i)
      picture[size_t(y) * 2 * w + i] = uint8_t(std::clamp(int(64 + (i % 2 ? y + i / 4 : 2 * y) + int(random() % 9)), 0, 255));
  TempDir dir("j2kenc");
  Chain chain(kPixelFormatYuv8, 701, w, h, 0, 400, 1);
  ASSERT_EQ(chain.encode(picture, kPixelFormatYuv8, w, h, 0), kStatusOk);
  ASSERT_EQ(chain.encoder->endOfStream(0, 0), kStatusOk);
  ASSERT_EQ(chain.sink->frames.size(), 1u);
  const auto& frame = chain.sink->frames[0];
  // The padding is cut off first, since the ratio for opj_compress must come from the bytes really
  // coded and not from the budget.
  const std::vector<uint8_t> ours(frame.begin(), frame.begin() + lastEndOfCodestream(frame.data(), frame.size()));
  // The same picture as planes for opj_compress, at the ratio of our size.
  std::string planes;
  // The bytes lie as U, Y, V, Y, so luma is at 2 * x + 1 and the chroma at 4 * x and 4 * x + 2.
  // The order 1, 0, 2 writes the planes as Y, U, V, with half-width rows for the last two.
  for (int c : {1, 0, 2})
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < (c == 1 ? w : w / 2); ++x)
        planes.push_back(char(picture[size_t(y) * 2 * w + (c == 1 ? 2 * x + 1 : 4 * x + c)]));
  vorlan::test::writeFile(dir / "in.raw", planes);
  // opj_compress reckons its ratio from three full-size components, 3 * 256 * 128 = 98304 bytes,
  // although the halved chroma makes the file 65536. For 20000 bytes of ours the ratio is about
  // 4.92.
  const double ratio = 3.0 * w * h / double(ours.size());
  const auto enc = vorlan::test::runProgram(
      "/usr/bin/opj_compress", {"-i", (dir / "in.raw").string(), "-o", (dir / "theirs.j2k").string(), "-F",
                                std::to_string(w) + "," + std::to_string(h) + ",3,8,u@1x1:2x1:2x1", "-n", "5", "-b",
                                "32,32", "-c", "[256,256]", "-p", "CPRL", "-I", "-r", std::to_string(ratio)});
  ASSERT_EQ(enc.rawStatus, 0) << enc.err << enc.out;
  const std::string theirs = vorlan::test::readFile(dir / "theirs.j2k");
  // The comparison is fair only at nearly equal size, so theirs may be at most 5 percent larger.
  // Both streams then go through the same decoder, and ours may be up to 0.3 dB worse.
  EXPECT_LE(double(theirs.size()), double(ours.size()) * 1.05);
  const double ourPsnr = psnr8(ffmpegDecode(dir, ours, kPixelFormatYuv8), picture);
  const double theirPsnr = psnr8(ffmpegDecode(dir, std::vector<uint8_t>(theirs.begin(), theirs.end()), kPixelFormatYuv8), picture);
  std::printf("J2K at %zu bytes: ours %.2f dB, opj_compress %.2f dB at %zu bytes\n", ours.size(), ourPsnr, theirPsnr,
              theirs.size());
  EXPECT_GE(ourPsnr, theirPsnr - 0.3);
}

namespace {
// A pool whose one thread runs what it is given on a thread of its own.
class OnePool final : public TRVThreadPool, public TRVThread {
 public:
  // A failed assertion can leave a test before it joins the worker itself, and destroying a
  // std::thread that is still joinable ends the process.
  ~OnePool() {
    if (worker.joinable()) worker.join();
  }
  TRVThread* acquire() override {
    ++acquired;
    return this;
  }
  void giveBack(TRVThread*) override {}
  uint32_t hardwareConcurrency() override { return 1; }
  // Returns at once while the function runs on. The pool can take one function before a join,
  // because assigning to a std::thread that is still joinable ends the process.
  void run(void* context, TRVThreadFunction function) override {
    worker = std::thread([=] { function(context); });
  }
  uint32_t id() override { return 1; }
  int acquired = 0;
  std::thread worker;
};
}  // namespace

TEST(J2KEncoder, TheOutputLoopRunsOnThePoolsThread) {
  // Declared outside the block so that it outlives the encoder, which uses the pool's thread until
  // its release.
  OnePool pool;
  {
    Chain chain(kPixelFormatYuv8, kQualityLossless, kWidth, kHeight, 0);
    TRVProperty p = makeProperty(kPropThreadPool);
    p.write<TRVThreadPool*>(4, &pool);
    chain.encoder->setProperty(&p);
    // The thread is taken when the record arrives, before any picture has been submitted.
    EXPECT_EQ(pool.acquired, 1);
    for (int n = 0; n < 3; ++n)
      ASSERT_EQ(chain.encode(makePicture(kPixelFormatYuv8, kWidth, kHeight, false, uint32_t(n)), kPixelFormatYuv8,
                             kWidth, kHeight, n),
                kStatusOk);
    ASSERT_EQ(chain.encoder->endOfStream(0, 0), kStatusOk);
    EXPECT_EQ(chain.sink->frameNumbers, (std::vector<int32_t>{0, 1, 2}));
  }
  // The release waited for the loop to end, so its thread ends too.
  pool.worker.join();
}

// The concatenation's drain: once it returns, every frame given has gone on,
// so a frame the job sends past the encoder afterwards (a base frame) comes
// behind them, whether the output loop runs on a thread of its own or on the
// pool's.
TEST(J2KEncoder, ADrainHandsOutEveryFrameBeforeItReturns) {
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pool's thread" : "own thread");
    OnePool pool;
    {
      Chain chain(kPixelFormatYuv10, kQualityLossless, kWidth, kHeight, 0);
      if (pooled) {
        TRVProperty p = makeProperty(kPropThreadPool);
        p.write<TRVThreadPool*>(4, &pool);
        chain.encoder->setProperty(&p);
      }
      for (int n = 0; n < 12; ++n)
        ASSERT_EQ(chain.encode(makePicture(kPixelFormatYuv10, kWidth, kHeight, true, uint32_t(n)), kPixelFormatYuv10,
                               kWidth, kHeight, n),
                  kStatusOk);
      // The record's field at 8 is what asks for the drain. setProperty itself blocks until the
      // frames are out, so the sink can be read on the next line without ending the stream.
      send(chain.encoder, kPropDrain, {{4, 1}, {8, 1}});
      EXPECT_EQ(chain.sink->frameNumbers.size(), 12u);
      TRVSample* base = makeFrame(makePicture(kPixelFormatYuv10, kWidth, kHeight, false, 99), kPixelFormatYuv10,
                                  kWidth, kHeight, 12);
      // This frame goes straight to the sink from the test's thread. If the drain returned early,
      // frame 12 would land among the frames the output loop was still delivering, and the order
      // below would break.
      chain.sink->process(base);
      base->release();
      ASSERT_EQ(chain.encoder->endOfStream(0, 0), kStatusOk);
      std::vector<int32_t> expected(13);
      for (int n = 0; n < 13; ++n) expected[size_t(n)] = n;
      EXPECT_EQ(chain.sink->frameNumbers, expected);
    }
    // Without the pool its worker was never started, and joining such a std::thread throws.
    if (pooled) pool.worker.join();
  }
}
