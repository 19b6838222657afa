// Truncated and damaged movies give a status, never a crash.
#include <gtest/gtest.h>

#include "damaged_files.h"
#include "engine.h"
#include "vorlan/testsupport/temp_dir.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <tuple>

#include "mov_file_info.h"
#include "mov_parser.h"

namespace movtest {
namespace {

// Opens a file both ways and reads a few frames of everything.
void exercise(const std::filesystem::path& file) {
  if (TRVFileInfo* info = fileInfo(file)) {
    info->getTimecode();
    info->release();
  }
  TRVReader* r = reader(file);
  if (r == nullptr) return;
  for (int32_t f = -1; f < 6; ++f) {
    TRVSample* s = nullptr;
    r->read(f, &s, 7);
    trv::safeRelease(&s);
  }
  TRVProperty record = trv::makeProperty(kPropBitRate);
  r->getProperty(&record);
  record = trv::makeProperty(kPropTrackTableValue);
  r->getProperty(&record);
  record = trv::makeProperty(kPropGopInfo);
  r->setProperty(&record);
  r->release();
}

TEST(MovHostile, TruncatedAndDamagedFilesGiveAStatus) {
  ASSERT_NE(core(), nullptr);
  fx::TempDir dir;
  forEachDamagedFile(dir.path(), exercise);
}

// A fragment whose run claims more entries than its box holds, or a sample
// larger than the file: its frames read as status 15, the others as they are.
TEST(MovHostile, LyingFragmentsGiveReadErrors) {
  const auto source = fx::fixture(movRecipe("frag_lying_source.mp4", "64x64", "25", 12,
                                            {"-c:v", "libx264", "-g", "4", "-bf", "0", "-pix_fmt", "yuv420p",
                                             "-movflags", "frag_keyframe+empty_moov"}));
  const std::string bytes = fx::readFile(source);
  const size_t trun = bytes.find("trun", bytes.find("moof", bytes.find("moof") + 4));  // the second fragment's run
  ASSERT_NE(trun, std::string::npos);
  const uint32_t flags = (uint8_t(bytes[trun + 5]) << 16) | (uint8_t(bytes[trun + 6]) << 8) | uint8_t(bytes[trun + 7]);
  ASSERT_TRUE(flags & 0x200);  // sizes per sample
  size_t firstEntry = trun + 12 + ((flags & 1) ? 4 : 0) + ((flags & 4) ? 4 : 0);
  const size_t firstSize = firstEntry + ((flags & 0x100) ? 4 : 0);
  auto put32 = [](std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  fx::TempDir dir;
  for (const auto& [name, at, value] : std::vector<std::tuple<std::string, size_t, uint32_t>>{
           {"count past the box", trun + 8, 0xFFFFFFF0u}, {"size past the file", firstSize, 0x7FFFFFF0u}}) {
    SCOPED_TRACE(name);
    std::string damaged = bytes;
    put32(damaged, at, value);
    const auto path = dir / "lying.mp4";
    fx::writeFile(path, damaged);
    TRVReader* r = reader(path);
    ASSERT_NE(r, nullptr);
    TRVSample* s = nullptr;
    EXPECT_EQ(r->read(0, &s, 1), kStatusOk);  // the first fragment is whole
    trv::safeRelease(&s);
    EXPECT_EQ(r->read(4, &s, 1), kStatusReadError);
    EXPECT_EQ(s, nullptr);
    r->release();
  }
}

// A table size of 0xFFFFFFF0 bytes, for the caption track or for a video
// sample, never sizes a buffer: with 1 GiB more address space the movie still
// opens, its captions read, and the damaged video frame reads as status 15.
TEST(MovHostile, HugeTableSizesAllocateNothing) {
  const auto source =
      captionMovie("mov_c608_small.mov", "64x64", 6, "Scenarist_SCC V1.0\n\n00:00:00:00\t9420 9420 94ae 94ae\n\n");
  const std::string bytes = fx::readFile(source);
  auto put32 = [](std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  // The first size of the "stsz" after a sample entry (its fixed size, or its first entry).
  auto firstSizeAfter = [&](const std::string& entry) {
    const size_t at = bytes.find(entry);
    EXPECT_NE(at, std::string::npos) << entry;
    const size_t stsz = bytes.find("stsz", at);
    const bool fixed = bytes.substr(stsz + 8, 4) != std::string(4, '\0');
    return fixed ? stsz + 8 : stsz + 16;
  };
  fx::TempDir dir;
  for (const auto& [entry, frameStatus] :
       std::vector<std::pair<std::string, TRVStatus>>{{"c608", kStatusOk}, {"apch", kStatusReadError}}) {
    SCOPED_TRACE(entry);
    std::string damaged = bytes;
    put32(damaged, firstSizeAfter(entry), 0xFFFFFFF0u);
    const auto path = dir / ("huge_" + entry + ".mov");
    fx::writeFile(path, damaged);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // 1 GiB more than the process holds already.
      std::ifstream statm("/proc/self/statm");
      size_t pages = 0;
      statm >> pages;
      const rlim_t room = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + (size_t{1} << 30);
      rlimit limit{room, room};
      setrlimit(RLIMIT_AS, &limit);
      // The file info reads the first video sample for its probes.
      auto* info = new vorlan::mov::MOVFileInfo();
      int code = info->open(path.wstring().c_str()) ? 0 : 11;
      info->release();
      auto* parser = new vorlan::mov::MovParser();
      if (code == 0 && parser->open(path.wstring().c_str()) != kStatusOk) code = 10;
      // The damaged frame, and for the caption track the next one too (a
      // video frame after the damaged one may share its chunk).
      for (int32_t f = 0; f < (frameStatus == kStatusOk ? 2 : 1) && code == 0; ++f) {
        TRVSample* sample = nullptr;
        const TRVStatus status = parser->read(f, &sample, 5);
        if (status != (f == 0 ? frameStatus : kStatusOk)) code = 20 + f;
        trv::safeRelease(&sample);
      }
      parser->release();
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// A caption track whose sample sizes are one fixed value can claim four
// billion samples in a few bytes: the movie still opens and reads at once,
// its captions taken as damaged rather than walked sample by sample.
TEST(MovHostile, ACaptionTableClaimingBillionsOfSamplesIsNotWalked) {
  const auto source =
      captionMovie("mov_c608_small.mov", "64x64", 6, "Scenarist_SCC V1.0\n\n00:00:00:00\t9420 9420 94ae 94ae\n\n");
  std::string bytes = fx::readFile(source);
  auto put32 = [](std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  // The track's tables in their shortest forms: one size, one time run and
  // one chunk, each claiming a count no file can hold.
  const size_t entry = bytes.find("c608");
  const size_t stsz = bytes.find("stsz", entry), stts = bytes.find("stts", entry), stsc = bytes.find("stsc", entry);
  ASSERT_NE(stsz, std::string::npos);
  ASSERT_NE(stts, std::string::npos);
  ASSERT_NE(stsc, std::string::npos);
  put32(bytes, stsz + 8, 16);
  put32(bytes, stsz + 12, 0xFFFFFFF0u);
  put32(bytes, stts + 12, 0xFFFFFFF0u);
  put32(bytes, stsc + 16, 0xFFFFFFF0u);
  fx::TempDir dir;
  const auto path = dir / "billions.mov";
  fx::writeFile(path, bytes);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);  // a walk of every claimed sample would take hours
    auto* parser = new vorlan::mov::MovParser();
    int code = parser->open(path.wstring().c_str()) == kStatusOk ? 0 : 10;
    TRVSample* sample = nullptr;
    if (code == 0 && parser->read(0, &sample, 5) != kStatusOk) code = 20;
    trv::safeRelease(&sample);
    parser->release();
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace movtest
