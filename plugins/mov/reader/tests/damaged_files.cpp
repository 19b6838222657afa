/*
 * Generates three small movies and hands the caller's check one broken copy after another: first
 * cut short, then with bytes overwritten in a box that describes the samples. Every copy starts
 * from the source's intact bytes, so damage does not add up from one to the next. With 8 cuts and
 * 40 overwriting rounds per source, a full run makes 144 calls.
 */
#include "damaged_files.h"

#include <gtest/gtest.h>

#include <random>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movtest {

namespace fx = vorlan::test;

namespace {

std::vector<fx::FixtureRecipe> sources() {
  // Six pictures at 25 a second last 0.24 s, which is why the recipes below end the sound with -t
  // 0.24.
  const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi",
                                          "-i", "sine=frequency=1000:sample_rate=48000", "-frames:v", "6"};
  auto with = [&](std::string name, std::vector<std::string> more) {
    std::vector<std::string> args = video;
    args.insert(args.end(), more.begin(), more.end());
    return fx::FixtureRecipe{std::move(name), std::move(args)};
  };
  return {
      with("mov_faststart.mov", {"-c:v", "prores_ks", "-profile:v", "0", "-movflags", "+faststart", "-timecode",
                                 "00:00:10:00", "-c:a", "pcm_s16le", "-ac", "2", "-t", "0.24"}),
      with("mov_faststart_aac.mp4", {"-c:v", "libx264", "-g", "3", "-movflags", "+faststart", "-c:a", "aac", "-t",
                                     "0.24"}),
      with("mov_fragmented_aac.mp4", {"-c:v", "libx264", "-g", "3", "-movflags", "frag_keyframe+empty_moov", "-c:a",
                                      "aac", "-t", "0.24"}),
  };
}

}  // namespace

// Copies overwrite each other at one path per extension, so check must be done with the file when
// it returns.
void forEachDamagedFile(const std::filesystem::path& folder,
                        const std::function<void(const std::filesystem::path&)>& check) {
  // The fixed seed repeats the same damage on each run. The generator is never reseeded, so adding
  // a source or round shifts the damage in all that follow.
  std::mt19937 random(1234);
  for (const auto& recipe : sources()) {
    const std::string bytes = fx::readFile(fx::fixture(recipe));
    const auto path = folder / ("damaged" + recipe.fileName.substr(recipe.fileName.rfind('.')));
    for (size_t cut : {size_t{0}, size_t{7}, size_t{40}, bytes.size() / 50, bytes.size() / 10, bytes.size() / 3,
                       bytes.size() / 2, bytes.size() - 100}) {
      SCOPED_TRACE(recipe.fileName + " cut at " + std::to_string(cut));
      fx::writeFile(path, bytes.substr(0, cut));
      check(path);
    }
    // Damage in the movie box, and in the first fragment when there is one.
    const size_t moof = bytes.find("moof");
    // find() lands on the box's type, after its size field, so that size stays intact. The
    // fragmented source is damaged from "moof" on instead of "moov".
    const size_t moov = moof != std::string::npos && recipe.fileName.find("fragmented") != std::string::npos
                            ? moof
                            : bytes.find("moov");
    ASSERT_NE(moov, std::string::npos);
    const size_t moovEnd = std::min(bytes.size(), moov + 4096);
    for (int round = 0; round < 40; ++round) {
      std::string damaged = bytes;
      for (int k = 0; k < 6; ++k) {
        const size_t at = moov + random() % (moovEnd - moov);
        // Rounds 0, 1 and 2 write 0xFF, 0x00 and random bytes, then the cycle repeats.
        damaged[at] = static_cast<char>(round % 3 == 0 ? 0xFF : round % 3 == 1 ? 0x00 : random());
      }
      SCOPED_TRACE(recipe.fileName + " round " + std::to_string(round));
      fx::writeFile(path, damaged);
      check(path);
    }
  }
}

}  // namespace movtest
