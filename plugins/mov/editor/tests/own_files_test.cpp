// The editor on movies this system's MOV writer made (movie box first, then
// free space, 'wide' and the media data): each change read back by ffprobe,
// the media data where it was, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "box_view.h"
#include "edit_checks.h"
#include "edit_driver.h"
#include "movie_job.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using vorlan::moveditor::code;

using moveditchecks::probe;
using moveditchecks::topBox;

TEST(MovMetadataEditorOwnFiles, ChangesReadBackAndTheMediaStays) {
  movwritertest::MovieJob job;
  movwritertest::VideoSpec spec;
  spec.encoder = "prores_ks";
  spec.pixelFormat = "yuv422p10le";
  spec.frames = 5;
  job.video = movwritertest::encodeVideo(spec).packets;
  movwritertest::PcmTrack track;
  track.pcm = movwritertest::makePcm(2, 3, 5 * 1920, 7);
  job.pcm.push_back(track);
  job.width = spec.width;
  job.height = spec.height;
  uint64_t bytes = 0;
  for (const auto& p : job.video) bytes += p.data.size();
  job.bitRate = int32_t(bytes * 8 * 25 / job.video.size());
  job.startTimecode = 25 * 3600;
  job.tapeName = "OLD";
  fx::TempDir dir("moveditown");
  const fs::path source = dir / "own.mov";
  const movwritertest::JobResult written = movwritertest::writeMovie(source, job);
  ASSERT_EQ(written.firstFailure, kStatusOk) << (written.errors.empty() ? "" : written.errors.front());

  const fs::path file = dir / "edited.mov";
  fs::copy_file(source, file);
  const char* tape = "NEW TAPE NAME";
  const char* language = "deu";
  ASSERT_EQ(moveditdriver::edit(file,
                                [&](TRVFilter& f) {
                                  TRVProperty r = trv::makeProperty(kPropPixelAspectRatio);
                                  r.write<int32_t>(4, 10);
                                  f.setProperty(&r);
                                  r = trv::makeProperty(kPropTapeName);
                                  r.write(4, tape);
                                  f.setProperty(&r);
                                  r = trv::makeProperty(kPropAudioLanguage);
                                  r.write<int32_t>(4, 0);
                                  r.write(8, language);
                                  r.write<uint8_t>(16, 1);
                                  f.setProperty(&r);
                                }),
            0);
  EXPECT_EQ(probe(file, "stream=sample_aspect_ratio", "v:0"), "sample_aspect_ratio=16:9\n");
  EXPECT_EQ(probe(file, "stream_tags=reel_name", "d:0"), "TAG:reel_name=NEW TAPE NAME\n");
  EXPECT_EQ(probe(file, "stream_tags=language", "a:0"), "TAG:language=deu\n");
  const std::string a = fx::readFile(source), b = fx::readFile(file);
  const auto [mdat, size] = topBox(a, code("mdat"));
  ASSERT_NE(mdat, UINT64_MAX);
  // The media data stays where it was; a size field of 0 (to the end of the
  // file) gets the real size once the movie box may follow it.
  EXPECT_EQ(topBox(b, code("mdat")).first, mdat);
  EXPECT_EQ(topBox(b, code("mdat")).second, size);
  EXPECT_EQ(a.compare(mdat + 8, size - 8, b, mdat + 8, size - 8), 0) << "media data changed";
  EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", file.string(), "-map", "0", "-f", "null",
                                               "-"})
                .err,
            "");
}

}  // namespace
