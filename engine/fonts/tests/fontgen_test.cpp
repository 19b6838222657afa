// The pack maker run as the build runs it: a font it cannot open, a pack it
// cannot put in place, and a pack it makes, each with its exit status and
// without a partial file left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <vorlan/testsupport/run_program.h>
#include <vorlan/testsupport/temp_dir.h>

namespace {

namespace fs = std::filesystem;

struct FontgenCase {
  const char* name;
  const char* font;  // null: the build's outline font
  const char* pack;  // inside the test's folder
  bool packIsFolder;
  int status;
};

void PrintTo(const FontgenCase& c, std::ostream* os) { *os << c.name; }

class Fontgen : public ::testing::TestWithParam<FontgenCase> {};

TEST_P(Fontgen, EndsWithItsStatusAndNoPartialFile) {
  const FontgenCase& c = GetParam();
  vorlan::test::TempDir dir("fontgen");
  const fs::path pack = dir / c.pack;
  if (c.packIsFolder) fs::create_directories(pack);
  const std::string font = c.font ? (dir / c.font).string() : std::string(VORLAN_FONT_SOURCE);
  const auto result = vorlan::test::runProgram(VORLAN_FONTGEN, {font, pack.string()});
  EXPECT_FALSE(result.signaled) << result.err;
  EXPECT_EQ(result.rawStatus, c.status) << result.err;
  EXPECT_FALSE(fs::exists(pack.string() + ".part"));
  EXPECT_EQ(fs::is_regular_file(pack), c.status == 0);
  if (c.status != 0) EXPECT_FALSE(result.err.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fontgen,
    ::testing::Values(FontgenCase{"Made", nullptr, "Inconsolata.fnf", false, 0},
                      FontgenCase{"FontMissing", "missing.otf", "Missing.fnf", false, 15},
                      FontgenCase{"PackFolderMissing", nullptr, "no/such/folder/Inconsolata.fnf", false, 18},
                      FontgenCase{"PackNameIsAFolder", nullptr, "Inconsolata.fnf", true, 18}),
    [](const ::testing::TestParamInfo<FontgenCase>& info) { return std::string(info.param.name); });

}  // namespace
