// The coded editor of IMX frames, made by the engine's loader for codec 10:
// aspect ratios to MPEG-2 codes, the rewrite of the first sequence header,
// and D-10 frames from FFmpeg that FFmpeg reads back with the new aspect
// ratio and the same pictures.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/logger.h"
#include "trv/property_ids.h"
#include "vorlan/adaptortest/chain_testing.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

using namespace vorlan::adaptortest;
namespace fx = vorlan::test;

// Keeps a log call as level, function and text. The source line number is dropped, so the expected
// strings do not change when the editor's code moves.
class RecordingLogger final : public TestObject<TRVLogger> {
 public:
  std::vector<std::string> lines;
  const char* getName() override { return "test logger"; }
  void log(int32_t level, const char* text, const void*, const char* function, int32_t) override {
    lines.push_back(std::to_string(level) + " " + function + " " + text);
  }
  void setLevel(int32_t) override {}
};

// The numerator goes to offset 4 and the denominator to offset 8, where the editor's setProperty
// reads them.
TRVProperty aspect(uint32_t num, uint32_t den) {
  TRVProperty record = trv::makeProperty(kPropAspectRatio);
  record.write(4, num);
  record.write(8, den);
  return record;
}

// An editor with a sink as its next filter, so a test can see both what the editor answers and
// what it passes on.
struct Editor {
  Plugins plugins;
  TRVFilter* editor = plugins.codedEditor(kCodecImx);
  Sink* sink = new Sink;
  Editor() { editor->append(sink); }
  ~Editor() {
    editor->release();
    sink->release();
  }
  // The bytes are read back from the very sample that went in, because the editor changes the
  // buffer in place and makes no new sample.
  Bytes edit(const Bytes& frame) {
    SampleRef s(makeSample(1, frame));
    EXPECT_EQ(editor->process(s.sample), kStatusOk);
    return videoBytes(s.sample);
  }
};

// A sequence header whose aspect/frame-rate byte is 0x24 (4:3 at 29.97).
const Bytes kHeader = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24};

TEST(ImxEditor, AspectRatiosToCodes) {
  struct Case {
    uint32_t num, den;
    TRVStatus status;
    uint8_t byte7;  // of kHeader after the edit
  };
  // The low four bits stay 4 throughout. For 4:3 the byte ends as it began, so there only the
  // status and the sink's property count tell success from refusal.
  const Case cases[] = {{16, 9, kStatusOk, 0x34},  {1920, 1080, kStatusOk, 0x34}, {4, 3, kStatusOk, 0x24},
                        {221, 100, kStatusOk, 0x44}, {1, 1, kStatusOk, 0x14},     {720, 576, kStatusNoAspectCode, 0x24},
                        {16, 0, kStatusNoAspectCode, 0x24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + ":" + std::to_string(c.den));
    // A new editor for each case: a code kept from the case before, such as 0x14 after 1:1, would
    // show up in the refused ones.
    Editor e;
    ASSERT_NE(e.editor, nullptr);
    EXPECT_STREQ(e.editor->getName(), "marloway imx decoder filter");
    TRVProperty record = aspect(c.num, c.den);
    EXPECT_EQ(e.editor->setProperty(&record), c.status);
    // A refused ratio goes no further down the chain.
    EXPECT_EQ(e.sink->propertyIds().size(), c.status == kStatusOk ? 1u : 0u);
    EXPECT_EQ(e.edit(kHeader)[7], c.byte7);
  }
}

TEST(ImxEditor, OnlyTheFirstSequenceHeaderInsideTheFrame) {
  Editor e;
  Bytes unchanged = kHeader;
  // Another start code comes first, differing only in its fourth byte, so the scan has to step
  // past it and finds the header at offset 5.
  unchanged.insert(unchanged.begin(), {0x00, 0x00, 0x01, 0xB8, 0x00});
  EXPECT_EQ(e.edit(unchanged), unchanged);  // before any ratio: byte for byte
  TRVProperty record = aspect(16, 9);
  ASSERT_EQ(e.editor->setProperty(&record), kStatusOk);
  Bytes two = unchanged;
  // The second header must keep its 0x24, as the rewrite returns after the first match.
  two.insert(two.end(), kHeader.begin(), kHeader.end());
  Bytes expected = two;
  expected[5 + 7] = 0x34;
  EXPECT_EQ(e.edit(two), expected);
  // A start code whose byte 7 lies past the end is not a header to edit.
  const Bytes tail = {0x01, 0x02, 0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0};
  // The start code sits at offset 2, so its aspect byte would be at 9, the size of the frame; the
  // scan ends at offset 1.
  EXPECT_EQ(e.edit(tail), tail);
  // A later refused ratio keeps the code.
  record = aspect(5, 4);
  EXPECT_EQ(e.editor->setProperty(&record), kStatusNoAspectCode);
  // 5:4 is 1.25 and matches no code, so the 3 stored for 16:9 is still the one written.
  EXPECT_EQ(e.edit(kHeader)[7], 0x34);
}

TEST(ImxEditor, SamplesWithoutOneVideoBuffer) {
  Editor e;
  // The test keeps its own reference until the recorded lines have been checked.
  auto* logger = new RecordingLogger;
  TRVProperty record = pointerProperty(kPropLogger, logger);
  e.editor->setProperty(&record);
  EXPECT_EQ(e.editor->process(nullptr), kStatusOk);  // passed on
  SampleRef none(makeSample(-12));
  EXPECT_EQ(e.editor->process(none.sample), kStatusOk);
  EXPECT_EQ(e.sink->nullSamples(), 1);
  // An empty video buffer is refused and logged.
  TRVDataSample* empty = nullptr;
  // The buffer count is 1, so it is the size of 0 that makes process refuse the sample.
  const uint32_t zero = 0;
  ASSERT_EQ(trv::createDataSample(&empty, nullptr, &zero, &zero, 1, nullptr, nullptr), kStatusOk);
  TRVSample* sample = nullptr;
  trv::createSample(&sample, empty, nullptr, nullptr, nullptr, 0, 0, 1, -7, 0);
  empty->release();
  EXPECT_EQ(e.editor->process(sample), kStatusWrongData);
  sample->release();
  ASSERT_EQ(logger->lines.size(), 1u);
  // The message ends in a dash and a space, and the frame number -7 brings its own minus sign.
  EXPECT_EQ(logger->lines[0], "5 TRVIMXEditor::process sample has no video data, frame number - -7");
  // Frame -7 is absent: a refused sample never reaches the next filter.
  EXPECT_EQ(e.sink->frameNumbers(), (std::vector<int32_t>{-12}));
  logger->release();
  // Without a next filter a sample without video answers 2.
  TRVFilter* alone = e.plugins.codedEditor(kCodecImx);
  EXPECT_EQ(alone->process(nullptr), kStatusWrongPointer);
  // A null record skips the aspect ratio branch, so this answer comes from the base class.
  EXPECT_EQ(alone->setProperty(nullptr), kStatusWrongPointer);
  alone->release();
}

// Binary mode keeps the bytes as they are; a file that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Has ffmpeg decode the file and returns a checksum line per picture, so two files compare equal
// when their decoded pictures do.
std::string frameMd5(const std::filesystem::path& file) {
  const auto run = fx::runProgram("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", file.string(), "-f", "framemd5", "-"});
  EXPECT_EQ(run.rawStatus, 0) << run.err;
  // The picture lines only: the header names the sample aspect ratio.
  std::string pictures;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') pictures += line + "\n";
  return pictures;
}

TEST(ImxEditor, D10FramesFromFfmpegReadBackWithTheNewAspectRatio) {
  const auto source = fx::fixture(
      {"imx_d10_pal.m2v",
       {"-f", "lavfi", "-i", "testsrc2=size=720x608:rate=25", "-frames:v", "4", "-c:v", "mpeg2video", "-pix_fmt",
        "yuv422p", "-flags", "+ildct+low_delay", "-g", "1", "-intra_vlc", "1", "-non_linear_quant", "1", "-dc", "10",
        "-ps", "1", "-qmin", "1", "-qmax", "3", "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M", "-bufsize",
        "2000000", "-rc_init_occupancy", "2000000", "-rc_max_vbv_use", "1", "-rc_min_vbv_use", "1",
        "-rc_buf_aggressivity", "0.25", "-top", "1", "-aspect", "4:3"}});
  const std::string stream = readFile(source);
  // The packet sizes, one to a line, are what cuts the raw stream into single frames below.
  const std::string sizes = fx::ffprobe(source, {"-v", "error", "-show_entries", "packet=size", "-of", "csv=p=0"});
  Editor e;
  TRVProperty record = aspect(16, 9);
  ASSERT_EQ(e.editor->setProperty(&record), kStatusOk);
  std::string edited;
  size_t offset = 0, frames = 0;
  std::istringstream in(sizes);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const size_t size = std::stoul(line);
    // 50,000,000 bits a second / 8 / 25 frames = 250,000 bytes.
    EXPECT_EQ(size, 250000u);  // IMX50 at 25 frames a second
    const Bytes frame(stream.begin() + offset, stream.begin() + offset + size);
    const Bytes out = e.edit(frame);
    size_t differing = 0;
    for (size_t i = 0; i < size; ++i) differing += frame[i] != out[i];
    // Exactly one byte: none would mean no header was found or the ratio was already 16:9, more
    // would mean that other data was touched.
    EXPECT_EQ(differing, 1u) << frames;
    edited.append(out.begin(), out.end());
    offset += size;
    ++frames;
  }
  ASSERT_EQ(frames, 4u);
  // The packets cover the whole file, so the edited stream has lost nothing between or after them.
  ASSERT_EQ(offset, stream.size());
  fx::TempDir dir;
  const auto target = dir.path() / "edited.m2v";
  // The unnamed stream is closed at the end of this statement, so the file is complete before
  // ffprobe opens it.
  std::ofstream(target, std::ios::binary) << edited;
  const std::string dar = fx::ffprobe(target, {"-v", "error", "-show_entries", "stream=display_aspect_ratio", "-of", "csv=p=0"});
  EXPECT_EQ(dar.substr(0, 4), "16:9");
  // Only the ratio may differ: the pictures must decode to the same checksums as before the edit.
  EXPECT_EQ(frameMd5(target), frameMd5(source));
}

}  // namespace
