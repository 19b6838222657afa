// The 3D LUT filter: the cube file as it reads it, record statuses, tables
// and the pictures they make.
#include <gtest/gtest.h>
#include <trv/pixel_format.h>
#include <trv/property_payloads.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "chain_test_support.h"
#include "cube_file.h"
#include "vorlan/filters/engine_filters.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::filters::test {
namespace {

namespace prop = trv::prop;

// Each call gives the next line with its line end put back, and an empty string once the text is
// used up. A blank line comes out as "\n", so it is not mistaken for the end. The stream is
// shared, so copies of the function continue from one common position.
LineSource linesOf(const std::string& text) {
  auto stream = std::make_shared<std::istringstream>(text);
  return [stream] {
    std::string line;
    if (!std::getline(*stream, line)) return std::string();
    return line + "\n";
  };
}

// Entry i holds the bits of i with red lowest: entry 5 is 1 0 1.
const std::string kIdentity2 = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// A size of 0 stands for no usable size line. The number is read with its C prefix, so 0x11 and
// 021 are both 17. applies is separate from the size: a table over another domain still reports 17
// but is marked as not applicable.
TEST(CubeFile, SizeLine) {
  struct Case {
    std::string text;
    int32_t size;
    bool applies = true;
  } cases[] = {
      {"TITLE \"a\"\nLUT_3D_SIZE 17\n", 17},
      {"LUT_3D_SIZE 0x11\n", 17},
      {"LUT_3D_SIZE 021\n", 17},
      {"  LUT_3D_SIZE 17\nLUT_3D_SIZE 17\n", 0},  // leading blanks: found, does not parse
      {"LUT_3D_SIZE\n", 0},                       // not longer than 10 bytes... nor a number
      {"LUT_3D_SIZE x\n", 0},
      {"LUT_3D_SIZE 1\n", 0},                     // below the bound
      {"LUT_3D_SIZE 257\n", 0},                   // above it
      {"LUT_3D_SIZE 99999999999999999999\n", 0},
      {"# nothing\n", 0},
      // Keywords before the size line: the unit domain applies, another
      // domain or a 1D table does not.
      {"DOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\nLUT_3D_INPUT_RANGE 0 1\nLUT_3D_SIZE 17\n", 17},
      {"DOMAIN_MAX 2 2 2\nLUT_3D_SIZE 17\n", 17, false},
      {"DOMAIN_MIN -0.5 0 0\nLUT_3D_SIZE 17\n", 17, false},
      {"LUT_3D_INPUT_RANGE 0.0 4.0\nLUT_3D_SIZE 17\n", 17, false},
      {"LUT_1D_SIZE 1024\nLUT_3D_SIZE 17\n", 17, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readCubeSize(linesOf(c.text)), c.size) << c.text;
    // Starts at the opposite of the expected value, so the check passes only if the reader writes
    // it. Each read gets a new source because the one before has been consumed.
    bool applies = !c.applies;
    EXPECT_EQ(readCubeSize(linesOf(c.text), &applies), c.size) << c.text;
    EXPECT_EQ(applies, c.applies) << c.text;
  }
}

// Continues on the source that readCubeSize left just after the size line. The keyword, comment
// and blank line add no entry; "0.5 0.25" leaves its third number 0, and "1 x 1" stops at x. The
// result still has its full 2 x 2 x 2 x 3 = 24 values, zero where the text ran out.
TEST(CubeFile, EntriesSkipKeywordsAndKeepZerosForMissingNumbers) {
  LineSource lines = linesOf("LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\n# c\n\n0.5 0.25\n1 x 1\n");
  ASSERT_EQ(readCubeSize(lines), 2);
  std::vector<float> rgb;
  readCubeEntries(lines, 2, rgb);
  ASSERT_EQ(rgb.size(), 24u);
  EXPECT_EQ(rgb[0], 0.5f);
  EXPECT_EQ(rgb[1], 0.25f);
  EXPECT_EQ(rgb[2], 0.0f);
  EXPECT_EQ(rgb[3], 1.0f);
  EXPECT_EQ(rgb[4], 0.0f);
  EXPECT_EQ(rgb[5], 0.0f);  // the number after an unreadable one is not read
  for (size_t i = 6; i < 24; ++i) EXPECT_EQ(rgb[i], 0.0f);
}

// Builds filter and sink anew for each test, with a directory for the cube files. Tests send a
// path, then format and geometry, then push pictures; a path can be accepted while the table
// behind it later fails the frames.
class Lut : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(createLutFilter(&filter_), kStatusOk);
    EXPECT_STREQ(filter_->getName(), "marloway lut filter");
    sink_ = new Sink;
    filter_->append(sink_);
  }
  void TearDown() override {
    // The filter has to go first, as it holds a reference to the sink; a count of 0 from both
    // shows no leak.
    EXPECT_EQ(filter_->release(), 0);
    EXPECT_EQ(sink_->release(), 0);
  }
  std::wstring write(const std::string& name, const std::string& text) {
    const auto path = dir_.path() / name;
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the path is returned.
    std::ofstream(path) << text;
    return path.wstring();
  }
  TRVStatus setPath(const std::wstring& path) {
    // The record only points at the characters of path, which live until the call returns.
    TRVProperty r = trv::makeProperty(prop::LutPath{.value = path.c_str()});
    return filter_->setProperty(&r);
  }
  TRVStatus push(const Bytes& picture, int32_t stride) {
    TRVSample* s = makeSample(picture, stride);
    const TRVStatus status = filter_->process(s);
    s->release();
    return status;
  }
  vorlan::test::TempDir dir_{"lut"};
  TRVFilter* filter_ = nullptr;
  Sink* sink_ = nullptr;
};

// A null or empty path answers kStatusWrongData; a missing file or one without a size line answers
// kStatusReadError. Only the accepted path reaches the sink, and then the sink's 4 is the result.
TEST_F(Lut, PathRecords) {
  TRVProperty empty = trv::makeProperty(prop::LutPath{.value = nullptr});
  EXPECT_EQ(filter_->setProperty(&empty), kStatusWrongData);
  EXPECT_EQ(setPath(L""), kStatusWrongData);
  EXPECT_EQ(setPath((dir_.path() / "missing.cube").wstring()), kStatusReadError);
  EXPECT_EQ(setPath(write("nosize.cube", "TITLE \"x\"\n0 0 0\n")), kStatusReadError);
  EXPECT_TRUE(sink_->properties.empty());  // refused records go no further
  sink_->answer = 4;
  EXPECT_EQ(setPath(write("id.cube", "LUT_3D_SIZE 2\n" + kIdentity2)), 4u);
  EXPECT_EQ(sink_->properties.size(), 1u);
  EXPECT_EQ(filter_->setProperty(nullptr), kStatusWrongPointer);
}

// Cube files as colourists' tools write them are applied; one whose table is
// not N^3 entries of three finite numbers over the unit domain passes the
// path record (it has a size line) but fails every frame, nothing passed on.
TEST_F(Lut, TablesAreReadWholeOrRefused) {
  // count entries of the identity, red fastest.
  auto table = [](const std::string& sep, const std::string& end, size_t count = 8) {
    // The bits of i give the entry, lowest bit as red. A count of 7 stops one short of a full
    // table; a count of 9 adds a ninth entry, 0 0 0 again.
    std::string t;
    for (size_t i = 0; i < count; ++i)
      t += std::to_string(i & 1) + sep + std::to_string(i >> 1 & 1) + sep + std::to_string(i >> 2 & 1) + end;
    return t;
  };
  // Every entry here is 6 characters, "0 0 0\n". So substr(6) drops the first entry and substr(12)
  // the first two, and cases that write their own lines in that place still have eight.
  const std::string id = table(" ", "\n");
  struct Case {
    const char* name;
    std::string text;
    TRVStatus status;
  } cases[] = {
      {"resolve", "# Created by Resolve\r\nTITLE \"Look\"\r\n\r\nLUT_3D_SIZE 2\r\nDOMAIN_MIN 0 0 0\r\n"
                  "DOMAIN_MAX 1 1 1\r\n\r\n" + table(" ", "\r\n"), kStatusOk},
      {"tabs, trailing blanks, no final line end",
       "LUT_3D_INPUT_RANGE 0.0 1.0\nLUT_3D_SIZE 2\n" + table("\t", "  \n").substr(0, table("\t", "  \n").size() - 3),
       kStatusOk},
      {"scientific", "LUT_3D_SIZE 2\n0e0 1e-05 0\n1.0E+00 0 0\n" + id.substr(12), kStatusOk},
      {"too few entries", "LUT_3D_SIZE 2\n" + table(" ", "\n", 7), kStatusNotInitialized},
      {"too many entries", "LUT_3D_SIZE 2\n" + table(" ", "\n", 9), kStatusNotInitialized},
      {"an entry of two numbers", "LUT_3D_SIZE 2\n0 0\n" + id.substr(6), kStatusNotInitialized},
      {"nan", "LUT_3D_SIZE 2\nnan nan nan\n" + id.substr(6), kStatusNotInitialized},
      {"-nan and inf", "LUT_3D_SIZE 2\n-nan 0 inf\n" + id.substr(6), kStatusNotInitialized},
      {"beyond float", "LUT_3D_SIZE 2\n1e40 0 0\n" + id.substr(6), kStatusNotInitialized},
      {"domain after the size line", "LUT_3D_SIZE 2\nDOMAIN_MAX 4 4 4\n" + id, kStatusNotInitialized},
      {"input range", "LUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE 0 2\n" + id, kStatusNotInitialized},
      {"1D and 3D", "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n0 0 0\n1 1 1\n" + id, kStatusNotInitialized},
  };
  send(filter_, prop::PixelFormat{.value = kPixelFormatRgb16});
  send(filter_, prop::FrameGeometry{kPropFrameGeometry, 2, 1, 0});
  // Two pixels of 8 bytes, alpha first: bytes 2 to 7 are the black one's colours, bytes 10 to 15
  // the white one's.
  const Bytes picture = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // black, white
  for (const Case& c : cases) {
    ASSERT_EQ(setPath(write("t.cube", c.text)), kStatusOk) << c.name;
    send(filter_, prop::PixelFormat{.value = kPixelFormatRgb16});  // read the new file at the next frame
    const size_t frames = sink_->frames.size();
    EXPECT_EQ(push(picture, 16), c.status) << c.name;
    // The second push shows that the outcome lasts: a refused table goes on failing frames and
    // does not turn into a pass-through.
    EXPECT_EQ(push(picture, 16), c.status) << c.name;
    if (c.status != kStatusOk) {
      EXPECT_EQ(sink_->frames.size(), frames) << c.name;
      continue;
    }
    ASSERT_EQ(sink_->frames.size(), frames + 2) << c.name;
    const Bytes& out = sink_->frames[frames].video;
    for (size_t k = 2; k < 8; ++k) EXPECT_EQ(out[k], 0) << c.name;
    // Float truncation may turn 65535 into 65534, bytes FE FF, so no byte may be below 0xFE.
    for (size_t k = 10; k < 16; ++k) EXPECT_GE(out[k], 0xFE) << c.name;  // white to itself or one below
  }
}

// Without a path the very same sample goes on. In the second half the file exists when its path is
// accepted and is gone when the frame needs the table.
TEST_F(Lut, NoPathPassesThroughAndUnreadableFileGives11) {
  TRVSample* s = makeSample(Bytes(64, 1), 64);
  EXPECT_EQ(filter_->process(s), kStatusOk);
  EXPECT_EQ(sink_->frames.at(0).sample, s);
  s->release();
  const std::wstring path = write("gone.cube", "LUT_3D_SIZE 2\n" + kIdentity2);
  ASSERT_EQ(setPath(path), kStatusOk);
  std::filesystem::remove(path);
  EXPECT_EQ(push(Bytes(64, 1), 64), kStatusNotInitialized);
}

// The identity maps every r210 component to itself or one below (float
// truncation) and sets the spare bits.
TEST_F(Lut, IdentityOnR210) {
  ASSERT_EQ(setPath(write("id.cube", "LUT_3D_SIZE 2\n" + kIdentity2)), kStatusOk);
  send(filter_, prop::PixelFormat{.value = kPixelFormatRgb10});
  send(filter_, prop::FrameGeometry{kPropFrameGeometry, 64, 2, 0});
  Bytes in(256 * 2);
  // 128 pixels fill two rows of 256 bytes. Each channel has its own ramp inside 10 bits: at x =
  // 127 they are 1016, 896 and 381.
  for (size_t x = 0; x < 128; ++x) {
    const uint32_t v = uint32_t(x * 8) << 20 | uint32_t(1023 - x) << 10 | uint32_t(x * 3);
    // r210 is big-endian, so the high byte goes first; the loop below reads the words back the
    // same way.
    in[4 * x] = uint8_t(v >> 24), in[4 * x + 1] = uint8_t(v >> 16), in[4 * x + 2] = uint8_t(v >> 8), in[4 * x + 3] = uint8_t(v);
  }
  ASSERT_EQ(push(in, 256), kStatusOk);
  const Bytes& out = sink_->frames.at(0).video;
  for (size_t x = 0; x < 128; ++x) {
    const uint32_t a = uint32_t(in[4 * x]) << 24 | in[4 * x + 1] << 16 | in[4 * x + 2] << 8 | in[4 * x + 3];
    const uint32_t b = uint32_t(out[4 * x]) << 24 | out[4 * x + 1] << 16 | out[4 * x + 2] << 8 | out[4 * x + 3];
    // The input left the two top bits at 0, so the ones are written by the filter.
    EXPECT_EQ(b >> 30, 3u);
    for (int shift : {0, 10, 20}) {
      // Input minus output, so only a loss of one is allowed; a component that rises fails.
      const int32_t d = int32_t((a >> shift) & 1023) - int32_t((b >> shift) & 1023);
      EXPECT_TRUE(d == 0 || d == 1) << x << " " << shift;
    }
  }
}

TEST_F(Lut, FormatChangeRebuildsAndOtherFormatsPassUnchanged) {
  ASSERT_EQ(setPath(write("inv.cube", "LUT_3D_SIZE 2\n1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n")),
            kStatusOk);
  send(filter_, prop::FrameGeometry{kPropFrameGeometry, 2, 1, 0});
  // Sent with an inverting cube already set, so equal bytes show that the table was not applied to
  // this format.
  send(filter_, prop::PixelFormat{.value = kPixelFormatYuv16});  // format 1: not transformed
  const Bytes picture = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(push(picture, 8), kStatusOk);
  EXPECT_NE(sink_->frames.at(0).sample->getVideo(), nullptr);
  EXPECT_EQ(sink_->frames.at(0).video, picture);
  // A new format after a frame has gone through must bring the table into use for the next one,
  // with no new path record.
  send(filter_, prop::PixelFormat{.value = kPixelFormatYuv8});
  // Inverted black in 2vuy becomes bright (a 2-point lattice is coarse in chroma).
  ASSERT_EQ(push({128, 16, 128, 16}, 4), kStatusOk);
  // Byte 1 is the first luma value, in the order Cb Y Cr Y. It went in as 16, black, and must come
  // out at 180 or more.
  EXPECT_GE(sink_->frames.at(1).video[1], 180);
}

}  // namespace
}  // namespace vorlan::filters::test
