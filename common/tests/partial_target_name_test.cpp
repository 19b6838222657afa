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

TEST(PartialTargetName, OtherNamesStayAsTheyAre) {
  for (const char* name : {"clip.mxf", ".clip.mxf", ".clip.part-1.mxf", ".clip.part--1.mxf", ".clip.part-x-1.mxf",
                           "clip.part-1-2.mxf", ".part-1-2.mxf", ""}) {
    EXPECT_EQ(finishedTargetName(name), name) << name;
  }
}

}  // namespace
}  // namespace vorlan
