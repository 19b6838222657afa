// Truncated and damaged movies give a status, never a crash.
#include <gtest/gtest.h>

#include <random>

#include "engine.h"
#include "vorlan/testsupport/temp_dir.h"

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

const fx::FixtureRecipe& faststartRecipe() {
  static const fx::FixtureRecipe recipe = movRecipe(
      "mov_faststart.mov", "320x180", "25", 6,
      {"-c:v", "prores_ks", "-profile:v", "0", "-movflags", "+faststart", "-timecode", "00:00:10:00"},
      "-c:a pcm_s16le -ac 2");
  return recipe;
}

TEST(MovHostile, TruncatedFilesGiveAStatus) {
  fx::TempDir dir;
  for (const auto* recipe : {&faststartRecipe(), &peerRecipes()[5]}) {
    const std::string bytes = fx::readFile(fx::fixture(*recipe));
    for (size_t cut : {size_t{0}, size_t{7}, size_t{40}, bytes.size() / 50, bytes.size() / 10, bytes.size() / 3,
                       bytes.size() / 2, bytes.size() - 100}) {
      SCOPED_TRACE(recipe->fileName + " cut at " + std::to_string(cut));
      const auto path = dir / ("cut" + recipe->fileName);
      fx::writeFile(path, bytes.substr(0, cut));
      exercise(path);
    }
  }
}

TEST(MovHostile, DamagedMovieHeadersGiveAStatus) {
  fx::TempDir dir;
  const std::string bytes = fx::readFile(fx::fixture(faststartRecipe()));
  const size_t moov = bytes.find("moov");
  ASSERT_NE(moov, std::string::npos);
  const size_t moovEnd = std::min(bytes.size(), moov + 4096);
  std::mt19937 random(1234);
  for (int round = 0; round < 60; ++round) {
    std::string damaged = bytes;
    for (int k = 0; k < 6; ++k) {
      const size_t at = moov + random() % (moovEnd - moov);
      damaged[at] = static_cast<char>(round % 3 == 0 ? 0xFF : round % 3 == 1 ? 0x00 : random());
    }
    const auto path = dir / "damaged.mov";
    fx::writeFile(path, damaged);
    SCOPED_TRACE(round);
    exercise(path);
  }
}

}  // namespace
}  // namespace movtest
