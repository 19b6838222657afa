#include "vorlan/common/partial_target_name.h"

#include <gtest/gtest.h>

#include "vorlan/common/text_encoding.h"

namespace vorlan {
namespace {

TEST(PartialTargetName, KeepsTheExtensionLastAndComesBack) {
  struct Case {
    const char* name;
    const char* partial;
  };
  // The dot that starts ".hidden" does not begin an extension, so the numbers go at the end and
  // the name gets a second dot.
  const Case cases[] = {
      {"clip.mxf", ".clip.part-4242-7.mxf"},
      {"clip.final.mov", ".clip.final.part-4242-7.mov"},
      {"noextension", ".noextension.part-4242-7"},
      {".hidden", "..hidden.part-4242-7"},
      {"Ночь é.mxf", ".Ночь é.part-4242-7.mxf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toUtf8(partialTargetName(fromUtf8(c.name), 4242, 7)), c.partial);
    EXPECT_EQ(finishedTargetName(c.partial), c.name);
  }
}

// A target name near the file system's 255 bytes: the partial name and a
// writer's ".partial-<pid>" beside it still fit, the stem is cut at a
// character's end and the extension stays.
TEST(PartialTargetName, ALongNameLeavesRoomForTheWritersOwnSuffix) {
  std::string japanese;
  for (int i = 0; i < 80; ++i) japanese += "\xE6\x97\xA5";  // U+65E5, three bytes each
  struct Case {
    std::string stem, extension;
  };
  const Case cases[] = {{std::string(250, 'a'), ".mov"}, {japanese, ".mxf"}, {std::string(255, 'b'), ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem.size());
    const std::string partial = toUtf8(partialTargetName(fromUtf8(c.stem + c.extension), 4194304, 4294967295u));
    // The writer's suffix takes 16 bytes, so the partial name may have 239. With the dot, 24 bytes
    // of numbers and a 4-byte extension, at most 210 remain for the stem.
    EXPECT_LE((partial + ".partial-4194304").size(), 255u);
    const std::string finished = finishedTargetName(partial);
    // Without a lower bound, a stem cut down to nothing would pass the checks below.
    ASSERT_GE(finished.size(), 150u);
    EXPECT_TRUE(finished.ends_with(c.extension)) << finished;
    const std::string cut = finished.substr(0, finished.size() - c.extension.size());
    EXPECT_TRUE(c.stem.starts_with(cut)) << finished;
    for (const wchar_t w : fromUtf8(cut)) EXPECT_FALSE(w >= 0xDC80 && w <= 0xDCFF) << "a character was split";
  }
}

TEST(PartialTargetName, OtherNamesStayAsTheyAre) {
  // Each name misses one part of the pattern: the leading dot, a stem before ".part-", or one of
  // two plain numbers.
  for (const char* name : {"clip.mxf", ".clip.mxf", ".clip.part-1.mxf", ".clip.part--1.mxf", ".clip.part-x-1.mxf",
                           "clip.part-1-2.mxf", ".part-1-2.mxf", ""}) {
    EXPECT_EQ(finishedTargetName(name), name) << name;
  }
}

// The names writers and copies give a target until it is whole, by the
// last name only; names that merely look like them stay files.
TEST(PartialFileName, KnowsTheNamesOfTargetsStillBeingMade) {
  const struct {
    const char* path;
    bool partial;
  } cases[] = {{"/a/.clip_v1.mxf.partial", true},  {"/a/.clip.part-42-0.mxf", true}, {".clip.part-42-0", true},
               {"/a/.clip.mxf.part-42", true},     {"/a/clip.mov.partial-42", true}, {"/a/.clip.mxf.partial-7", true},
               {"/a/clip.mxf.partial", false},     {"/a/clip.part-42-0.mxf", false}, {"/a/.clip.mxf.part-", false},
               {"/a/.clip.mxf.part-4x", false},    {"/a/clip.mov.partial-", false},  {"/a/.hidden.mov", false},
               {"/.a.part-1-0.mxf/clip.mov", false}, {"/a/.md5", false},            {".", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(isPartialFileName(c.path), c.partial) << c.path;
}

}  // namespace
}  // namespace vorlan
