// The transcode tool's burn-in end to end: the real tool, engine, plug-ins
// and the pack the build lays out, on a ProRes movie made by ffmpeg. The
// burned time code is read back from ffmpeg's decode by OCR; the rest of
// the picture is as the same transcode makes it without the burn-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <vorlan/testsupport/fixtures.h>
#include <vorlan/testsupport/run_program.h>
#include <vorlan/testsupport/temp_dir.h>

#include "burnin/overlay.h"
#include "cell_ocr.h"

namespace vorlan::filters {
namespace {

namespace fx = vorlan::test;
constexpr int32_t kWidth = 1280, kHeight = 720, kFontSize = 20, kSafeArea = 95;

class BurnInTranscode : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = fx::fixture(fx::recipes::proresMovWithTimecode(3, "1280x720", "25", "10:00:00:00"));
    std::ifstream in(fx::distDir() / "plugins" / "fonts" / "Inconsolata.fnf", std::ios::binary);
    const std::vector<uint8_t> pack((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(burnin::parseFontPack(fonts_, "Inconsolata.fnf", pack.data(), pack.size()));
  }

  // Transcodes the source to ProRes HQ with the extra options; the result
  // code, and the target when it was made.
  std::pair<ToolExitCode, std::filesystem::path> transcode(const std::string& name,
                                                           const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--source=" + source_.string(), "--targetDirectory=" + dir_.path().string(),
                                     "--codec=ProRes", "--quality=HQ", "--wrapper=MOV",
                                     "--filenamePattern=[filename]_" + name, "--root=" + source_.parent_path().string(),
                                     "--tapeName=tape", "--resolution=as source"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto run = fx::runProgram(fx::distDir() / "plugins" / "vorlan_transcoder", args,
                                    {.home = dir_.path(), .workingDir = dir_.path()});
    return {run.code, dir_.path() / (source_.stem().string() + "_" + name + ".mov")};
  }

  // Frame 2 of a movie as ffmpeg decodes it, 8-bit grey.
  static std::string greyFrame(const std::filesystem::path& movie) {
    const auto run = fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", movie.string(), "-vf", "select=eq(n\\,2)",
                                                        "-frames:v", "1", "-pix_fmt", "gray", "-f", "rawvideo", "-"});
    return run.out;
  }

  // Where the time code of a position code lands, in frame pixels.
  burnin::Rect cellOf(int32_t position, const std::string& text) {
    burnin::MemoryFontManager manager(kWidth, kHeight, &fonts_);
    manager.initialize();
    burnin::Rect r;
    manager.getFont("Inconsolata.fnf", kFontSize)->measure(text, r);
    burnin::placeRect(position, kWidth / 2, kHeight / 2, kSafeArea, r);
    return {2 * r.x0, 2 * r.y0, 2 * r.x1, 2 * r.y1};
  }

  fx::TempDir dir_;
  std::filesystem::path source_;
  burnin::FontMap fonts_;
};

TEST_F(BurnInTranscode, TimeCodeReadableAndTheRestUnchanged) {
  const auto [plainCode, plain] = transcode("plain", {});
  ASSERT_EQ(plainCode, 0);
  const std::string reference = greyFrame(plain);
  ASSERT_EQ(reference.size(), size_t(kWidth) * kHeight);
  const struct {
    const char* location;
    int32_t position;
  } cases[] = {{"top-left", 0}, {"bottom-right", 8}, {"center", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const auto [code, burned] =
        transcode(c.location, {"--burns", std::string("--location=") + c.location, "--timecodeSource=source",
                               "--fontSize=" + std::to_string(kFontSize), "--safeArea=" + std::to_string(kSafeArea)});
    ASSERT_EQ(code, 0);
    const std::string grey = greyFrame(burned);
    ASSERT_EQ(grey.size(), reference.size());
    const burnin::Rect cell = cellOf(c.position, "10:00:00:02");
    EXPECT_EQ(burnin::test::ocrCell(cell, [&](int32_t x, int32_t y) { return uint8_t(grey[size_t(y) * kWidth + x]); }),
              "10:00:00:02");
    // Outside the cell and the coding blocks it touches, ffmpeg decodes
    // both movies alike.
    int32_t worst = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        if (x >= cell.x0 - 16 && x < cell.x1 + 16 && y >= cell.y0 - 16 && y < cell.y1 + 16) continue;
        const size_t i = size_t(y) * kWidth + x;
        worst = std::max(worst, std::abs(int32_t(uint8_t(grey[i])) - int32_t(uint8_t(reference[i]))));
      }
    EXPECT_LE(worst, 2);
  }
}

TEST_F(BurnInTranscode, FailuresEndTheJobWithTheFilterStatus) {
  // A pack of the tool's font name in the working folder is read first.
  std::ofstream(dir_.path() / "Inconsolata.fnf") << "abc";
  EXPECT_EQ(transcode("broken", {"--burns", "--location=top-left"}).first, 5015);
  std::filesystem::remove(dir_.path() / "Inconsolata.fnf");
  EXPECT_EQ(transcode("small", {"--burns", "--location=top-left", "--fontSize=7"}).first, 5011);
  // A LUT whose table stops short of its size is not applied as if it were whole.
  std::ofstream(dir_.path() / "short.cube") << "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n";
  const auto [lutCode, lutTarget] = transcode(
      "lut", {"--burns", "--location=top-left", "--lut=true", "--lutPath=" + (dir_.path() / "short.cube").string()});
  EXPECT_EQ(lutCode, 5011);
  EXPECT_FALSE(std::filesystem::exists(lutTarget));
}

}  // namespace
}  // namespace vorlan::filters
