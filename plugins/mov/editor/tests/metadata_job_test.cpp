// The engine's metadata-editor job on QuickTime files made by ffmpeg: each
// setter's record reaches the MOV editor, a new start time code reaches the
// restriper, and the file changes only where the edit belongs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "completion_sink.h"
#include "edit_checks.h"
#include "edit_driver.h"
#include "trv/sdk.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using moveditchecks::expectOnlyMovieChanged;
using moveditchecks::probe;

TRVCore* core() { return moveditdriver::engine().core; }

const fx::FixtureRecipe kMovie{"edit_job_source.mov",
                               {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i",
                                "sine=sample_rate=48000", "-frames:v", "10", "-c:v", "prores_ks", "-c:a", "pcm_s24le",
                                "-shortest", "-timecode", "10:00:00:00"}};
constexpr int32_t kTenHours = 25 * 3600 * 10;

using Settings = std::function<void(TRVMetadataEditor&)>;

// Edits a copy of the fixture through the job; the status its sink got.
int32_t runJob(const fs::path& file, const Settings& settings) {
  auto* sink = new chaintest::Completion;
  TRVMetadataEditor* job = nullptr;
  int32_t status = int32_t(core()->createMetadataEditor(&job, file.wstring().c_str(), sink));
  if (status == kStatusOk) {
    settings(*job);
    status = job->start() == kStatusOk ? sink->wait() : -3;
    job->release();
  }
  sink->release();
  return status;
}

struct Case {
  const char* name;
  Settings settings;
  std::string entries, stream, expected;
};

const char kTitle[] = "An edited title";

TEST(MetadataEditorJob, EachSetterReadsBackAndOnlyTheMovieBoxChanges) {
  ASSERT_NE(core(), nullptr);
  const Case cases[] = {
      {"tape name", [](TRVMetadataEditor& j) { j.setTapeName("REEL_042"); }, "stream_tags=reel_name", "d:0",
       "TAG:reel_name=REEL_042\n"},
      {"pixel aspect", [](TRVMetadataEditor& j) { EXPECT_EQ(j.setPixelAspectRatio(10), kStatusOk); },
       "stream=sample_aspect_ratio", "v:0", "sample_aspect_ratio=16:9\n"},
      {"language", [](TRVMetadataEditor& j) { j.setAudioLanguage(0, "fra", 1); }, "stream_tags=language", "a:0",
       "TAG:language=fra\n"},
      {"title",
       [](TRVMetadataEditor& j) {
         EXPECT_EQ(j.setMetadataItem(0, 0, "com.apple.quicktime.displayname", 1, kTitle, int32_t(std::strlen(kTitle))),
                   kStatusOk);
       },
       "format_tags=com.apple.quicktime.displayname", "", "TAG:com.apple.quicktime.displayname=An edited title\n"},
      {"time-code track removed", [](TRVMetadataEditor& j) { EXPECT_EQ(j.setTimecodeTrack(0), kStatusOk); },
       "stream=codec_type", "d", ""},
  };
  const fs::path source = fx::fixture(kMovie);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("movedit_job");
    const fs::path file = dir / "target.mov";
    fs::copy_file(source, file);
    EXPECT_EQ(runJob(file, c.settings), kStatusOk);
    EXPECT_EQ(probe(file, c.entries, c.stream), c.expected);
    expectOnlyMovieChanged(source, file);
    EXPECT_EQ(std::system(("ffmpeg -v error -xerror -i '" + file.string() + "' -f null - ").c_str()), 0);
  }
}

// A new start time code switches the restriper on: only the time-code
// sample's bytes change. The file's own value switches nothing on.
TEST(MetadataEditorJob, StartTimecodeRestripesOnlyWhenItChanges) {
  const fs::path source = fx::fixture(kMovie);
  const std::string before = fx::readFile(source);
  struct {
    int32_t frames;
    std::string timecode;
    size_t changedAtMost;
  } const cases[] = {{25 * 3600, "TAG:timecode=01:00:00:00\n", 4}, {kTenHours, "TAG:timecode=10:00:00:00\n", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timecode);
    fx::TempDir dir("movedit_job");
    const fs::path file = dir / "target.mov";
    fs::copy_file(source, file);
    EXPECT_EQ(runJob(file, [&](TRVMetadataEditor& j) { j.setStartTimecode(c.frames, 0, 25); }), kStatusOk);
    EXPECT_EQ(probe(file, "stream_tags=timecode", "d:0"), c.timecode);
    const std::string after = fx::readFile(file);
    ASSERT_EQ(after.size(), before.size());
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
    EXPECT_LE(changed, c.changedAtMost);
    if (c.changedAtMost > 0) EXPECT_GT(changed, 0u);
  }
}

TEST(MetadataEditorJob, RefusalsAndAStopBeforeTheStart) {
  const fs::path source = fx::fixture(kMovie);
  fx::TempDir dir("movedit_job");
  const fs::path file = dir / "target.mov";
  fs::copy_file(source, file);
  TRVMetadataEditor* job = nullptr;
  EXPECT_EQ(core()->createMetadataEditor(nullptr, file.wstring().c_str(), nullptr), kStatusWrongPointer);
  EXPECT_EQ(core()->createMetadataEditor(&job, nullptr, nullptr), kStatusWrongPointer);
  EXPECT_EQ(core()->createMetadataEditor(&job, (dir / "missing.mov").wstring().c_str(), nullptr),
            kStatusUnsupportedFile);
  EXPECT_EQ(job, nullptr);

  auto* sink = new chaintest::Completion;
  ASSERT_EQ(core()->createMetadataEditor(&job, file.wstring().c_str(), sink), kStatusOk);
  // No ancillary data track: no caption line, and an RDD 6 setting is a no-op.
  EXPECT_EQ(job->setCaptionLine(21), kStatusNotInitialized);
  EXPECT_EQ(job->setRdd6Info(nullptr), kStatusWrongPointer);
  std::vector<int32_t> labels(600, 1);
  EXPECT_EQ(job->setAudioLabels(0, int32_t(labels.size()), labels.data()), kStatusWrongData);
  EXPECT_EQ(job->setTrackName(0, nullptr), kStatusWrongPointer);
  EXPECT_EQ(job->applyNow(), kStatusOk);  // the edit can be placed
  EXPECT_STREQ(job->getName(), "metadata editor run loop");
  job->setTapeName("NEVER");
  EXPECT_EQ(job->stop(), kStatusOk);
  EXPECT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(sink->wait(), kStatusOk);
  job->release();
  sink->release();
  EXPECT_EQ(fx::readFile(source), fx::readFile(file));
}

}  // namespace
