// The file-info tool's report on OP1a files, through the engine and this
// plug-in, agrees with ffprobe.
#include <gtest/gtest.h>

#include <filesystem>

#include "ffmpeg_media.h"
#include "vorlan/testsupport/run_program.h"

namespace vorlan::op1a {
namespace {

// Matches the quoted name, a colon and one space, the 4 counting both quotes, the colon and the
// space, then returns the raw text up to the next comma or newline. The first match in the report
// wins. A missing name gives a text that no expectation here equals, so the check fails.
std::string field(const std::string& json, const std::string& name) {
  const auto at = json.find("\"" + name + "\": ");
  if (at == std::string::npos) return "(absent)";
  const auto start = at + name.size() + 4;
  return json.substr(start, json.find_first_of(",\n", start) - start);
}

TEST(Op1aFileInfoTool, ReportAgreesWithFfprobe) {
  const auto path = vorlan::test::fixture(test::dnxhdWithTracks({2, 2}));
  const auto r = vorlan::test::runProgram(vorlan::test::distDir() / "plugins" / "vorlan_fileinfo",
                                          {"--file=" + path.string()});
  ASSERT_EQ(r.rawStatus, 0) << r.out << r.err;
  // The report is taken from standard output when that holds a brace, otherwise from standard
  // error.
  const std::string report = r.out.find('{') != std::string::npos ? r.out : r.err;
  SCOPED_TRACE(report);
  EXPECT_EQ(field(report, "width"), "1920");
  EXPECT_EQ(field(report, "height"), "1080");
  EXPECT_EQ(field(report, "numerator"), "25000");
  EXPECT_EQ(field(report, "denominator"), "1000");
  // 10 hours of 3600 seconds at 25 frames a second make 900000 frames.
  EXPECT_EQ(field(report, "timecode"), "900000");  // 10:00:00:00, ffprobe's timecode tag
  EXPECT_EQ(field(report, "duration"), "4");
  EXPECT_EQ(field(report, "codec"), "2");
  EXPECT_EQ(field(report, "audioTracks"), "2");
  EXPECT_EQ(field(report, "audioChannels"), "4");
  EXPECT_EQ(field(report, "wrapper"), "2");
  EXPECT_EQ(vorlan::test::ffprobe(path, {"-show_entries", "format_tags=timecode", "-of", "default=nw=1:nk=1"}),
            "10:00:00:00\n");
}

}  // namespace
}  // namespace vorlan::op1a
