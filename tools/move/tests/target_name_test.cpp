// The move tool's naming rules.
#include <gtest/gtest.h>

#include "target_name.h"

namespace {

using namespace vorlan::movetool;

TEST(MoveTargetName, ParentTextBaseAndExtension) {
  EXPECT_EQ(parentText("/in/day1/clip.mxf"), "/in/day1/");
  EXPECT_EQ(parentText("/in/./a/../day1/clip.mxf"), "/in/day1/");
  EXPECT_EQ(parentText("clip.mxf"), "");
  EXPECT_EQ(parentText("rel/clip.mxf"), "rel/");
  const struct {
    const char* name;
    const char* base;
    const char* extension;
  } names[] = {{"a.b.mxf", "a.b", ".mxf"}, {".hidden", ".hidden", ""}, {"clip.", "clip", ""}, {"clip", "clip", ""}};
  for (const auto& n : names) {
    EXPECT_EQ(nameParts(n.name).base, n.base) << n.name;
    EXPECT_EQ(nameParts(n.name).extension, n.extension) << n.name;
  }
  EXPECT_EQ(replaceAll("[filename]_[filename]", "[filename]", "x"), "x_x");
  EXPECT_EQ(replaceAll("[filename]", "[filename]", "[filename]"), "[filename]");
  EXPECT_EQ(replaceAll("master", "[filename]", "x"), "master");
}

}  // namespace
