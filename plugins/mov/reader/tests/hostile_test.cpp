// Truncated and damaged movies give a status, never a crash.
#include <gtest/gtest.h>

#include "damaged_files.h"
#include "engine.h"
#include "vorlan/testsupport/temp_dir.h"

#include <tuple>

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

}  // namespace
}  // namespace movtest
