// The target-name template as tables of patterns and results.
#include <gtest/gtest.h>

#include <filesystem>

#include "vorlan/tools/name_template.h"

namespace {

using vorlan::tools::NameTemplate;

struct Row {
  const char* pattern;
  const char* result;
};

void expectAll(const NameTemplate& names, std::initializer_list<Row> rows) {
  for (const Row& row : rows) EXPECT_EQ(names.expand(row.pattern), row.result) << row.pattern;
}

TEST(NameTemplate, FillsThePlaceholders) {
  const NameTemplate names("/media/day1/clip.final.mov", "A001", "/media/day1");
  expectAll(names, {
                       {"[filename]", "clip.final"},
                       {"[tapeName]_[filename]", "A001_clip.final"},
                       {"[dirname]", "day1"},
                       {"[../dirname]", "media"},
                       {"[../../dirname]", ""},
                       {"[../../../dirname]", ""},
                       {"[../dirname]_[dirname]_[filename]", "media_day1_clip.final"},
                       {"[dirname]_[dirname]", "day1_day1"},
                       {"[DirName]_[filename]", "[DirName]_clip.final"},
                       {"[..\\dirname]", "[..\\dirname]"},
                       {"[tapename]", "[tapename]"},
                       {"[[dirname]]", "[day1]"},
                       {"[../dirname", "[../dirname"},
                       {"[.../dirname]", "[.../dirname]"},
                       {"[../dirname][dirname]", "mediaday1"},
                       {"clip", "clip"},
                       {"", ""},
                   });
}

TEST(NameTemplate, EdgesOfTheSource) {
  expectAll(NameTemplate("/clip.mov", "", "/"), {{"[dirname]", ""}, {"[filename]", "clip"}, {"[../dirname]x", "x"}});
  // No file information: the tape placeholder stays.
  expectAll(NameTemplate("/in/a.mov", std::nullopt, "/in"), {{"[tapeName]", "[tapeName]"}});
  // A path ending in a separator has no name: the placeholder goes.
  expectAll(NameTemplate("/in/", "", "/in"), {{"x[filename]y", "xy"}});
  // Names: the part before the last dot; a leading dot alone is no extension.
  expectAll(NameTemplate("/in/.hidden", "", "/in"), {{"[filename]", ".hidden"}});
  expectAll(NameTemplate("/in/noext", "", "/in"), {{"[filename]", "noext"}});
  // Folders are used whole, dots included; "." and empty elements skipped.
  expectAll(NameTemplate("/in/day.1/a.mov", "", "/in/./day.1//"), {{"[dirname]", "day.1"}, {"[../dirname]", "in"}});
  expectAll(NameTemplate("/in/x/../day/a.mov", "", "/in/x/../day"), {{"[../dirname]", "in"}});
}

TEST(NameTemplate, InsertedTextIsNotSearchedAgain) {
  // A tape id holding the tape placeholder is inserted once.
  expectAll(NameTemplate("/in/a.mov", "[tapeName]", "/in"), {{"[tapeName]-[tapeName]", "[tapeName]-[tapeName]"}});
  // A folder named like the folder placeholder is inserted once.
  expectAll(NameTemplate("/in/[dirname]/a.mov", "", "/in/[dirname]"), {{"[dirname]", "[dirname]"}});
  // A tape id holding a folder placeholder is filled by the later step.
  expectAll(NameTemplate("/in/day1/a.mov", "[dirname]", "/in/day1"), {{"[tapeName]", "day1"}});
}

TEST(NameTemplate, BareFileNameTakesTheWorkingFolder) {
  const std::string cwd = std::filesystem::current_path().filename().string();
  expectAll(NameTemplate("clip.mov", "", ""), {{"[dirname]", cwd.c_str()}, {"[filename]", "clip"}});
}

TEST(NameTemplate, TargetNamesStayInTheirFolder) {
  const NameTemplate names("/in/day1/a.mov", "../../etc/passwd", "/in/day1");
  const std::pair<const char*, bool> rows[] = {
      {"[filename]", true},        {"[tapeName]", false},     {"x/[filename]", false},
      {"..", false},               {"a..b", true},            {".", false},
      {"shot..01.mov", true},      {"A001..B", true},         {"...", true},
      {"", false},                 {"[../../dirname]", false}, {"[dirname]_[filename].v2", true},
  };
  for (const auto& [pattern, safe] : rows) EXPECT_EQ(names.expandTargetName(pattern).has_value(), safe) << pattern;
  EXPECT_EQ(*names.expandTargetName("[dirname]_[filename]"), "day1_a");
}

}  // namespace
