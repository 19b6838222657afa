// vorlan_metadata_condition on files made by ffmpeg, as the condition job
// runs it: the answer is the exit code.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

const fs::path kTool = fx::distDir() / "plugins" / "vorlan_metadata_condition";

// Puts --source first, appends the conditions and returns the tool's exit code. The tool must also
// print nothing to standard output; that check is an EXPECT, so the code is still returned and
// compared when it fails.
int answer(const fs::path& source, const std::vector<std::string>& conditions, const fs::path& home) {
  std::vector<std::string> args = {"--source=" + source.string()};
  args.insert(args.end(), conditions.begin(), conditions.end());
  const auto r = fx::runProgram(kTool, args, {.home = home});
  EXPECT_EQ(r.out, "");
  return r.code;
}

// Gives the day in UTC and with the day first, because dateMet takes the file's day from gmtime_r
// and reads its text as day, month, year. An offset of 2 moves the clock by 172800 seconds, which
// is always another calendar day.
std::string utcDay(int offsetDays) {
  const time_t when = std::time(nullptr) + offsetDays * 86400;
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%d-%m-%Y", &utc);
  return text;
}

// One table of source, conditions and expected exit code: 0 for met, 1000 for not met, 22 for a
// wrapper or rate name that is refused, 70 for a value that cannot be read.
TEST(MetadataCondition, EachConditionAgainstRealFiles) {
  fx::TempDir home, dir;
  const fs::path mov = dir / "ABC.mov";
  // The copy is a new file, so its creation time is that of this run; the date rows below depend
  // on that.
  fs::copy_file(fx::fixture(fx::recipes::proresMovWithTimecode(5, "320x180", "25", "10:00:00:00")), mov);
  // Shares the prefix of ABC.mov in the same folder. The filter "ABC" becomes "ABC.*", which must
  // take ABC.mov and leave ABCD.mov out.
  fs::copy_file(mov, dir / "ABCD.mov");
  // Brackets and backslashes are ordinary characters of a name pattern.
  const fs::path bracketed = dir / "take[1].mov", plain = dir / "take1.mov", slashed = dir / "a\\b.mov";
  // If "[1]" were read as a character set, the pattern "take[1]" would match take1.mov and not
  // take[1].mov; the rows below expect the opposite.
  for (const fs::path& copy : {bracketed, plain, slashed}) fs::copy_file(mov, copy);
  // 25 interlaced frames a second are 50 fields. frameRateMet halves the numerator of the named
  // rate for interlaced files, so "50i" is met here, while "25i" is halved too far and "25p" fails
  // on the scan letter.
  const fs::path interlaced = fx::fixture({"prores_interlaced.mov",
                                           {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "3",
                                            "-vf", "setfield=tff", "-flags", "+ildct+ilme", "-c:v", "prores_ks",
                                            "-field_order", "tt"}});
  const fs::path wav = fx::fixture(fx::recipes::wav(1.0, 2, "pcm_s24le", 48000));
  const fs::path dpx = fx::fixtureSequence(fx::recipes::imageSequence("dpx", 3, "320x180"));
  // Some rows need working out. "0x140" is 256 + 64 = 320, the width of the clip. "1-2" holds only
  // two numbers and so sets no date condition, whereas "2024-03-05" does hold three and is read as
  // day 2024 of month 3 in year 5, which is not today. A start time code ending in ":0" is merely
  // not met (1000), but one ending in ":xx" is an error (70).
  const struct {
    fs::path source;
    std::vector<std::string> conditions;
    int code;
  } cases[] = {
      {mov, {}, 0},
      {mov, {"--wrapper=mov"}, 0},
      {mov, {"--wrapper=mp4"}, 1000},
      {mov, {"--wrapper=mxf"}, 1000},
      {mov, {"--wrapper=MXF"}, 22},
      {mov, {"--wrapper=any", "--fps=any", "--codec=any"}, 0},
      {mov, {"--fps=25p"}, 0},
      {mov, {"--fps=25"}, 22},
      {mov, {"--fps=26p"}, 22},
      {mov, {"--fps=29.97p"}, 1000},
      {mov, {"--fps=50i"}, 1000},
      {interlaced, {"--fps=50i"}, 0},
      {interlaced, {"--fps=25i"}, 1000},
      {interlaced, {"--fps=25p"}, 1000},
      {mov, {"--width=320", "--height=180"}, 0},
      {mov, {"--width=321"}, 1000},
      {mov, {"--width=0", "--height=-4"}, 0},
      {mov, {"--width=0x140"}, 0},
      {mov, {"--codec=ProRes"}, 0},
      {mov, {"--codec=prores"}, 1000},
      {mov, {"--codec=DNxHD"}, 1000},
      {mov, {"--startTimecode=10:00:00:00"}, 0},
      {mov, {"--startTimecode=10:00:00:01"}, 1000},
      {mov, {"--startTimecode=10:00:00:0"}, 1000},
      {mov, {"--nameFilter=ABC"}, 0},
      {dir / "ABCD.mov", {"--nameFilter=ABC"}, 1000},
      {mov, {"--nameFilter=*.MOV"}, 0},
      {mov, {"--nameFilter=A?C.*"}, 0},
      {bracketed, {"--nameFilter=take[1]"}, 0},
      {bracketed, {"--nameFilter=TAKE[1].*"}, 0},
      {plain, {"--nameFilter=take[1]"}, 1000},
      {plain, {"--nameFilter=take[!x]"}, 1000},
      {slashed, {"--nameFilter=a\\b"}, 0},
      {plain, {"--nameFilter=t*1*.m?v"}, 0},
      {mov, {"--date=" + utcDay(0)}, 0},
      {mov, {"--date=" + utcDay(2)}, 1000},
      {mov, {"--date=1-2"}, 0},
      {mov, {"--date=2024-03-05"}, 1000},
      {mov, {"--wrapper=mov", "--fps=25p", "--width=320", "--codec=ProRes", "--nameFilter=ABC"}, 0},
      {wav, {"--wrapper=mov"}, 1000},
      {wav, {}, 0},
      {dpx, {"--width=320", "--wrapper=mxf"}, 1000},
      {dpx, {"--width=320"}, 0},
      {mov, {"--startTimecode=10:00:00:xx"}, 70},
      {mov, {"--width=wide"}, 70},
  };
  for (const auto& c : cases) {
    // Names the file and only the first condition, enough to find the failing row; the loop goes
    // on after a failure.
    SCOPED_TRACE(c.source.filename().string() + (c.conditions.empty() ? "" : " " + c.conditions[0]));
    EXPECT_EQ(answer(c.source, c.conditions, home.path()), c.code);
  }
}

// Days out of every calendar's reach are never met; fields that roll over
// into a representable day still are.
TEST(MetadataCondition, DatesWithHugeOrNegativeNumbers) {
  fx::TempDir home, dir;
  const fs::path mov = dir / "clip.mov";
  fs::copy_file(fx::fixture(fx::recipes::proresMovWithTimecode(5, "320x180", "25", "10:00:00:00")), mov);
  const time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // Held in 64 bits, so that adding or subtracting 2^32 below does not overflow before the text is
  // made.
  const int64_t day = utc.tm_mday, month = utc.tm_mon + 1, year = utc.tm_year + 1900;
  // The year is passed as text because one row needs a number that no 64-bit integer holds.
  auto date = [](int64_t d, int64_t m, const std::string& y) {
    return "--date=" + std::to_string(d) + "-" + std::to_string(m) + "-" + y;
  };
  const int64_t wrap = int64_t{1} << 32;  // what an int keeps of a number is its low 32 bits
  // Months outside 1 to 12 are carried into the year: for March 2025, month 15 of 2024 and month
  // -21 of 2027 both come back to March 2025 and are met. The rows with 2^32 would equal today if
  // a number were cut to its low 32 bits, so they must fail. In the last row the carried months
  // push the year past an int, which leaves no day to compare.
  const struct {
    std::string condition;
    int code;
  } cases[] = {
      {date(day, month, std::to_string(year)), 0},
      {date(day, month + 12, std::to_string(year - 1)), 0},
      {date(day, month - 24, std::to_string(year + 2)), 0},
      {date(day, month, std::to_string(year + wrap)), 1000},
      {date(day + wrap, month, std::to_string(year)), 1000},
      {date(day, month - wrap, std::to_string(year)), 1000},
      {date(day, month, "2147483647"), 1000},
      {date(day, month, "-2147483648"), 1000},
      {date(day, month, "-2147483649"), 1000},
      {date(day, month, "99999999999999999999999"), 1000},
      {date(1, -2147483648LL, "2147483647"), 1000},
      {date(1, 2147483647, "-2147483648"), 1000},
      {date(1, 2147483647, "2147483647"), 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    EXPECT_EQ(answer(mov, {c.condition}, home.path()), c.code);
  }
}

// A text file and a missing file end in the same engine error, 5003. The command line is judged
// earlier: a repeated --source gives 78 although no file "x" was made for it.
TEST(MetadataCondition, FilesTheEngineCannotOpenAndTheCommandLine) {
  fx::TempDir home, dir;
  fx::writeFile(dir / "notes.txt", "text");
  EXPECT_EQ(answer(dir / "notes.txt", {}, home.path()), 5003);
  EXPECT_EQ(answer(dir / "missing.mov", {}, home.path()), 5003);
  EXPECT_EQ(fx::runProgram(kTool, {"--help"}, {.home = home.path()}).code, 1);
  EXPECT_EQ(fx::runProgram(kTool, {"--wrapper=mov"}, {.home = home.path()}).code, 78);
  EXPECT_EQ(fx::runProgram(kTool, {"--source=x", "--source=y"}, {.home = home.path()}).code, 78);
}

}  // namespace
