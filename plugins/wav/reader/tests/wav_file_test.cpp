// The format library on hand-built files: chunk order and padding, RF64
// sizes from ds64, refused layouts, truncated and hostile files; the RF64
// promotion of the writer with a small threshold, checked by FFmpeg.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "vorlan/common/file_name_limit.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "vorlan/wav/wav_output_file.h"
#include "vorlan/wav/wave_reader.h"
#include "wav_engine.h"

namespace wavtest {
namespace {

namespace wav = vorlan::wav;

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string le16(uint16_t v) { return le32(v).substr(0, 2); }
std::string le64(uint64_t v) { return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32)); }
std::string chunk(const std::string& id, const std::string& body) {
  return id + le32(static_cast<uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
std::string pcmFmt(uint16_t channels, uint16_t bits, uint16_t align) {
  return chunk("fmt ", le16(1) + le16(channels) + le32(48000) + le32(48000u * align) + le16(align) + le16(bits));
}
std::string riff(const std::string& chunks) { return "RIFF" + le32(static_cast<uint32_t>(chunks.size() + 4)) + "WAVE" + chunks; }

std::string frames(size_t n) {
  std::string s(n * 4, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

struct Opened {
  bool ok;
  uint64_t frames;
  uint32_t timeReference;
};

Opened openBytes(const std::string& bytes) {
  vorlan::test::TempDir dir("wavfile");
  vorlan::test::writeFile(dir / "x.wav", bytes);
  wav::WaveReader r;
  const bool ok = r.open((dir / "x.wav").wstring().c_str());
  return {ok, r.sampleFrameCount(), r.timeReference()};
}

TEST(WaveReader, AcceptsAndRefusesByTheChunks) {
  std::string bext300(300, '\0');
  std::string bext602(602, '\0');
  bext602.replace(338, 4, le32(123456));
  const std::string data = chunk("data", frames(100));
  const std::string ds64Bad = "RF64" + le32(0xFFFFFFFF) + "WAVE" + "ds64" + le32(28) + le64(0) + le64(400) + le64(100) + le32(2);
  const std::string rf64 = "RF64" + le32(0xFFFFFFFF) + "WAVE" + "ds64" + le32(28) + le64(0) + le64(400) + le64(100) +
                           le32(0) + pcmFmt(2, 16, 4) + "data" + le32(0xFFFFFFFF) + frames(100);
  const std::string hiddenData = "RF64" + le32(0xFFFFFFFF) + "WAVE" + "ds64" + le32(28) + le64(0) + le64(400) +
                                 le64(100) + le32(0) + pcmFmt(2, 16, 4) + "LIST" + le32(0xFFFFFFFF) + data;
  // The walk past "LIST" to look for "bext" would step 8 + size bytes, which
  // wraps to none at all with this size.
  const std::string wrappingSize = "RF64" + le32(0xFFFFFFFF) + "WAVE" + "ds64" + le32(40) + le64(0) + le64(400) +
                                   le64(100) + le32(1) + "LIST" + le64(0xFFFFFFFFFFFFFFF8ull) + pcmFmt(2, 16, 4) +
                                   "LIST" + le32(0xFFFFFFFF) + data;
  std::string extensible = le16(0xFFFE) + le16(2) + le32(48000) + le32(192000) + le16(4) + le16(16) + le16(22) +
                           le16(16) + le32(3) + std::string(reinterpret_cast<const char*>(wav::kPcmSubFormat), 16);
  std::string floatExtensible = extensible;
  floatExtensible[24] = 3;  // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    uint64_t frames;
    uint32_t timeReference;
  } cases[] = {
      {"plain", riff(pcmFmt(2, 16, 4) + data), true, 100, 0},
      {"odd chunks before data", riff(chunk("LIST", "abc") + pcmFmt(2, 16, 4) + chunk("bext", bext602) + data), true,
       100, 123456},
      {"short bext", riff(pcmFmt(2, 16, 4) + chunk("bext", bext300) + data), true, 100, 0},
      {"data before fmt", riff(data + pcmFmt(2, 16, 4)), true, 100, 0},
      {"bext after an odd data chunk and its pad",
       riff(pcmFmt(1, 24, 3) + chunk("data", frames(100).substr(0, 303)) + chunk("bext", bext602)), true, 101, 123456},
      {"rf64 data size from ds64", rf64, true, 100, 0},
      {"unlisted 64-bit chunk hides data", hiddenData, false, 0, 0},
      {"ds64 table longer than chunk", ds64Bad, false, 0, 0},
      {"64-bit chunk size that wraps the walk", wrappingSize, false, 0, 0},
      {"extensible pcm", riff(chunk("fmt ", extensible) + data), true, 100, 0},
      {"extensible float", riff(chunk("fmt ", floatExtensible) + data), false, 0, 0},
      {"float tag", riff(chunk("fmt ", le16(3) + pcmFmt(2, 32, 8).substr(10)) + data), false, 0, 0},
      {"block alignment 0", riff(pcmFmt(2, 16, 0) + data), false, 0, 0},
      {"no channels", riff(pcmFmt(0, 16, 4) + data), false, 0, 0},
      // FFmpeg refuses a rate of 0; a file info would answer a rate of 1/0.
      {"sample rate 0", riff(chunk("fmt ", le16(1) + le16(2) + le32(0) + le32(0) + le16(4) + le16(16)) + data), false, 0, 0},
      {"no data", riff(pcmFmt(2, 16, 4)), false, 0, 0},
      {"no fmt", riff(data), false, 0, 0},
      {"not wave", "RIFF" + le32(4) + "AVI ", false, 0, 0},
      {"empty", "", false, 0, 0},
      {"truncated data", riff(pcmFmt(2, 16, 4) + data).substr(0, 44 + 40), true, 10, 0},
      // Writers that stream leave the size 0: the data run to the end.
      {"streamed, data size 0", riff(pcmFmt(2, 16, 4) + "data" + le32(0) + frames(100)), true, 100, 0},
      {"streamed rf64, ds64 data size 0",
       "RF64" + le32(0xFFFFFFFF) + "WAVE" + "ds64" + le32(28) + le64(0) + le64(0) + le64(0) + le32(0) +
           pcmFmt(2, 16, 4) + "data" + le32(0xFFFFFFFF) + frames(100),
       true, 100, 0},
      {"empty data chunk", riff(pcmFmt(2, 16, 4) + chunk("data", "")), true, 0, 0},
      {"huge chunk size", riff(chunk("JUNK", "ab").substr(0, 4) + le32(0xFFFFFFF0) + pcmFmt(2, 16, 4) + data), false, 0, 0},
      // A "fmt " chunk too short for its fields, or cut by the end of the file.
      {"fmt without bits per sample", riff(chunk("fmt ", pcmFmt(2, 16, 4).substr(8, 14)) + data), false, 0, 0},
      {"fmt of the tag alone", riff(chunk("fmt ", le16(1)) + data), false, 0, 0},
      {"fmt past the end", riff("fmt " + le32(16) + pcmFmt(2, 16, 4).substr(8, 10)), false, 0, 0},
      {"extensible without its extension", riff(chunk("fmt ", extensible.substr(0, 18)) + data), false, 0, 0},
      {"chunk before data past the end", riff(pcmFmt(2, 16, 4) + "LIST" + le32(0x7FFFFFF0) + "x" + data), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Opened o = openBytes(c.bytes);
    EXPECT_EQ(o.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(o.frames, c.frames);
      EXPECT_EQ(o.timeReference, c.timeReference);
    }
  }
}

// A ds64 chunk may claim up to 4 GiB for its table: the reader takes the
// entries it uses and steps over the rest, instead of holding the whole
// claim in memory. Opened in a child whose address space is 1 GiB, a file
// (sparse, 4 GiB and more) with such a chunk still opens.
TEST(WaveReader, AHugeDs64ChunkIsSteppedOverNotHeldInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address space limit is no test under the address sanitizer";
#else
  vorlan::test::TempDir dir("wavfile");
  const auto file = dir / "big.wav";
  const uint32_t ds64Size = 0xFFFFFFF0u;
  const std::string tail = pcmFmt(2, 16, 4) + "data" + le32(0xFFFFFFFF) + frames(100);
  {
    std::ofstream out(file, std::ios::binary);
    out << "RF64" + le32(0xFFFFFFFF) + "WAVE" + "ds64" + le32(ds64Size) + le64(0) + le64(400) + le64(100) + le32(1) +
               "LIST" + le64(10);
    out.seekp(static_cast<std::streamoff>(20) + ds64Size);
    out << tail;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{1ull << 30, 1ull << 30};
    ::setrlimit(RLIMIT_AS, &limit);
    int code = 3;
    try {
      wav::WaveReader r;
      code = r.open(file.wstring().c_str()) && r.sampleFrameCount() == 100 ? 0 : 1;
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// A sample of bits that are no whole bytes lies in the next whole byte, as
// in 20-bit recordings with three bytes a sample; a frame too short for
// that is refused.
TEST(WaveReader, SampleWidthsRoundUpToWholeBytes) {
  struct Case {
    uint16_t channels, bits, align;
    bool ok;
    uint16_t bytesPerSample;
  } cases[] = {
      {2, 16, 4, true, 2},  {2, 20, 6, true, 3},  {1, 20, 3, true, 3}, {2, 24, 6, true, 3},
      {2, 12, 4, true, 2},  {2, 32, 8, true, 4},  {1, 8, 1, true, 1},  {2, 20, 5, false, 0},
      {2, 20, 4, false, 0}, {1, 4, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, block " + std::to_string(c.align));
    vorlan::test::TempDir dir("wavfile");
    vorlan::test::writeFile(dir / "x.wav", riff(pcmFmt(c.channels, c.bits, c.align) + chunk("data", frames(30))));
    wav::WaveReader r;
    ASSERT_EQ(r.open((dir / "x.wav").wstring().c_str()), c.ok);
    if (c.ok) {
      EXPECT_EQ(r.bytesPerSample(), c.bytesPerSample);
      EXPECT_EQ(r.sampleFrameCount(), 120u / c.align);
    }
  }
}

TEST(WaveReader, EveryReadPathDeliversTheFileBytes) {
  vorlan::test::TempDir dir("wavfile");
  const std::string samples = frames(70000);  // 280,000 bytes: several windows
  vorlan::test::writeFile(dir / "x.wav", riff(pcmFmt(2, 16, 4) + chunk("data", samples)));
  wav::WaveReader r;
  ASSERT_TRUE(r.open((dir / "x.wav").wstring().c_str()));
  std::vector<uint8_t> out(70000 * 4);
  struct Read {
    int32_t count;
    int64_t first;
  };
  // Forward runs (window and hybrid), a jump back, a 64 KiB block, the tail.
  for (const Read& read : {Read{1920, 0}, Read{1920, 1920}, Read{15000, 3840}, Read{100, 10}, Read{16384, 40000},
                           Read{100, 56384}, Read{13616, 56384}, Read{70000, 0}}) {
    SCOPED_TRACE(read.first);
    std::fill(out.begin(), out.end(), 0xEE);
    r.read(out.data(), read.count, read.first);
    ASSERT_EQ(std::memcmp(out.data(), samples.data() + read.first * 4, static_cast<size_t>(read.count) * 4), 0);
  }
}

// FFmpeg writing into a pipe cannot go back to fill in the sizes: a RIFF
// file keeps 0xFFFFFFFF, an RF64 file a ds64 data size of 0. Both hold the
// same samples as the file FFmpeg writes to disk.
TEST(WaveReader, FilesStreamedByFfmpegReadWhole) {
  const std::string expected = decodedPcm(wavFixture("pcm_s16le", 2, 0.5), "s16le");
  ASSERT_EQ(expected.size(), 24000u * 4);
  for (const std::vector<std::string>& muxer : {std::vector<std::string>{}, {"-rf64", "always"}}) {
    SCOPED_TRACE(muxer.empty() ? "riff" : "rf64");
    std::vector<std::string> args = {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                     "aevalsrc=0.7*sin(300*2*PI*t)|0.7*sin(470*2*PI*t):c=2c:s=48000", "-t", "0.500000",
                                     "-c:a", "pcm_s16le", "-f", "wav"};
    args.insert(args.end(), muxer.begin(), muxer.end());
    args.push_back("-");
    const auto run = vorlan::test::runProgram("/usr/bin/ffmpeg", args);
    ASSERT_EQ(run.rawStatus, 0);
    vorlan::test::TempDir dir("wavfile");
    vorlan::test::writeFile(dir / "streamed.wav", run.out);
    wav::WaveReader r;
    ASSERT_TRUE(r.open((dir / "streamed.wav").wstring().c_str()));
    ASSERT_EQ(r.sampleFrameCount(), 24000u);
    std::string got(expected.size(), '\0');
    r.read(reinterpret_cast<uint8_t*>(got.data()), 24000, 0);
    EXPECT_TRUE(got == expected);
  }
}

TEST(WavOutputFile, PromotesToRf64PastTheThreshold) {
  vorlan::test::TempDir dir("wavfile");
  const std::string samples = frames(5000);
  for (const uint64_t threshold : {uint64_t{20072}, uint64_t{20071}}) {
    // 20,080 bytes in all: a RIFF size of 20,072 still fits, one byte less does not.
    std::string name = "t";
    name += std::to_string(threshold);
    name += ".wav";
    const auto file = dir.path() / name;
    wav::WavOutputFile out(threshold);
    ASSERT_TRUE(out.open(file.wstring(), 2, 2, false));
    ASSERT_TRUE(out.write(samples.data(), 12000));
    ASSERT_TRUE(out.write(samples.data() + 12000, 8000));
    ASSERT_TRUE(out.close());
    const std::string bytes = vorlan::test::readFile(file);
    ASSERT_EQ(bytes.size(), 20080u);
    const bool large = threshold < 20072;
    EXPECT_EQ(bytes.substr(0, 4), large ? "RF64" : "RIFF");
    EXPECT_EQ(bytes.substr(12, 4), large ? "ds64" : "JUNK");
    if (large) {
      EXPECT_EQ(bytes.substr(20, 24), le64(20072) + le64(20000) + le64(5000));
      EXPECT_EQ(bytes.substr(4, 4), le32(0xFFFFFFFF));
    }
    EXPECT_EQ(probeAudio(file, "duration_ts"), "5000");
    EXPECT_TRUE(decodedPcm(file, "s16le") == samples);
    wav::WaveReader r;
    ASSERT_TRUE(r.open(file.wstring().c_str()));
    EXPECT_EQ(r.sampleFrameCount(), 5000u);
  }
}

// The real threshold without writing 4 GiB: a RIFF size of exactly
// 0xFFFFFFFF stays RIFF, one byte more is RF64 with the sizes in ds64 and
// both 32-bit sizes 0xFFFFFFFF (EBU Tech 3306).
TEST(WavOutputFile, TheSizesAtTheFourGigabyteBoundary) {
  for (const uint64_t fileLength : {uint64_t{4294967303}, uint64_t{4294967304}}) {
    SCOPED_TRACE(fileLength);
    const uint64_t dataSize = fileLength - 80;
    std::string header(80, '\0');
    for (const wav::HeaderPatch& patch : wav::sizePatches(fileLength, 72, dataSize, dataSize / 4)) {
      ASSERT_LE(patch.position + patch.bytes.size(), header.size());
      header.replace(patch.position, patch.bytes.size(), std::string(patch.bytes.begin(), patch.bytes.end()));
    }
    if (fileLength - 8 <= 0xFFFFFFFFu) {
      EXPECT_EQ(header.substr(4, 4), le32(0xFFFFFFFF));
      EXPECT_EQ(header.substr(76, 4), le32(static_cast<uint32_t>(dataSize)));
      EXPECT_EQ(header.substr(12, 4), std::string(4, '\0'));  // the placeholder is left as it is
    } else {
      EXPECT_EQ(header.substr(0, 8), "RF64" + le32(0xFFFFFFFF));
      EXPECT_EQ(header.substr(12, 36), "ds64" + le32(28) + le64(fileLength - 8) + le64(dataSize) + le64(dataSize / 4) + le32(0));
      EXPECT_EQ(header.substr(76, 4), le32(0xFFFFFFFF));
    }
  }
}

// A "data" chunk of an odd size, as 24-bit mono with an odd frame count
// gives, is followed by the RIFF pad byte: counted in the RIFF size, not in
// the data size; a plain and an RF64 file alike.
TEST(WavOutputFile, AnOddDataChunkIsPadded) {
  vorlan::test::TempDir dir("wavfile");
  struct Case {
    const char* name;
    uint16_t channels, bytesPerSample;
    uint32_t frameCount;
    bool bext;
    uint64_t threshold;
  } cases[] = {
      {"24-bit mono, odd frames", 1, 3, 4805, false, wav::kLargestPlainRiffSize},
      {"24-bit mono, odd frames, bext", 1, 3, 4805, true, wav::kLargestPlainRiffSize},
      {"24-bit 3 channels, odd frames", 3, 3, 1601, false, wav::kLargestPlainRiffSize},
      {"24-bit mono, even frames", 1, 3, 4806, false, wav::kLargestPlainRiffSize},
      {"24-bit mono, odd frames, rf64", 1, 3, 4805, false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / (std::string(c.name) + ".wav");
    const uint32_t dataSize = c.frameCount * c.channels * c.bytesPerSample;
    std::string samples(dataSize, '\0');
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>(i * 13 + 5);
    wav::WavOutputFile out(c.threshold);
    ASSERT_TRUE(out.open(file.wstring(), c.channels, c.bytesPerSample, c.bext));
    ASSERT_TRUE(out.write(samples.data(), 999));  // whole frames, as the chain delivers them
    ASSERT_TRUE(out.write(samples.data() + 999, dataSize - 999));
    ASSERT_TRUE(out.close());
    const std::string bytes = vorlan::test::readFile(file);
    const size_t header = c.bext ? 690 : 80;
    ASSERT_EQ(bytes.size(), header + dataSize + dataSize % 2);
    const bool large = c.threshold < bytes.size() - 8;
    if (large) {
      EXPECT_EQ(bytes.substr(20, 24), le64(bytes.size() - 8) + le64(dataSize) + le64(c.frameCount));
    } else {
      EXPECT_EQ(bytes.substr(4, 4), le32(static_cast<uint32_t>(bytes.size() - 8)));
      EXPECT_EQ(bytes.substr(header - 4, 4), le32(dataSize));
    }
    EXPECT_EQ(bytes.substr(header, dataSize), samples);
    if (dataSize % 2) {
      EXPECT_EQ(bytes.back(), '\0');
    }
    EXPECT_EQ(probeAudio(file, "duration_ts"), std::to_string(c.frameCount));
    EXPECT_TRUE(decodedPcm(file, "s24le") == samples);
    wav::WaveReader r;
    ASSERT_TRUE(r.open(file.wstring().c_str()));
    EXPECT_EQ(r.sampleFrameCount(), c.frameCount);
  }
}

// Targets with names up to the file system's 255 bytes are written: the
// partial file beside them cuts the name to fit, at a whole character.
TEST(WavOutputFile, TargetsWithLongNamesAreWritten) {
  std::string japanese;
  for (int i = 0; i < 80; ++i) japanese += "\xe5\x90\x8d";  // 名: 240 bytes
  const std::string samples = frames(100);
  for (const std::string& name : {std::string("short.wav"), std::string(251, 'a') + ".wav", japanese + ".wav"}) {
    SCOPED_TRACE(name.size());
    vorlan::test::TempDir dir("wavfile");
    const auto file = dir.path() / name;
    wav::WavOutputFile out;
    ASSERT_TRUE(out.open(vorlan::fromUtf8(file.string()), 2, 2, false));
    ASSERT_TRUE(out.write(samples.data(), static_cast<uint32_t>(samples.size())));
    ASSERT_TRUE(out.close());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{name});
    EXPECT_EQ(probeAudio(file, "duration_ts"), "100");
  }
}

// The partial file beside the target has a name anyone who can write to the
// folder can foresee: a link or a file put there beforehand is neither
// written through nor taken for ours; the WAV still arrives whole under the
// target's name.
TEST(WavOutputFile, WhatStandsAtThePartialNameIsNotWrittenThrough) {
  const std::string samples = frames(100);
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "link" : "file");
    vorlan::test::TempDir dir("wavfile");
    const auto file = dir.path() / "out.wav", other = dir.path() / "other.txt";
    vorlan::test::writeFile(other, "not yours");
    const std::filesystem::path partial = vorlan::partialBeside(file.string());
    if (link) {
      std::filesystem::create_symlink(other, partial);
    } else {
      vorlan::test::writeFile(partial, "stale");
    }
    wav::WavOutputFile out;
    ASSERT_TRUE(out.open(vorlan::fromUtf8(file.string()), 2, 2, false));
    ASSERT_TRUE(out.write(samples.data(), static_cast<uint32_t>(samples.size())));
    ASSERT_TRUE(out.close());
    EXPECT_EQ(vorlan::test::readFile(other), "not yours");
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(probeAudio(file, "duration_ts"), "100");
  }
}

}  // namespace
}  // namespace wavtest
