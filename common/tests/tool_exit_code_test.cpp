#include "vorlan/common/tool_exit_code.h"

#include <gtest/gtest.h>

namespace vorlan {
namespace {

struct TextCase {
  ToolExitCode code;
  const char* text;
};

TEST(ToolExitCode, TextsAsTheTableGivesThem) {
  const TextCase cases[] = {
      {0, "OK"},
      {1, "Help was requested"},
      {2, "Directory do not exists"},
      {4, "Something went wrong"},
      {12, "Invalid credentials"},
      {13, "Unknown error"},
      {14, "Odrin error"},
      {19, "Tamrel wait job is done failed"},
      {23, "Invalid date format"},
      {24, "Unknown error"},
      {65, "Unknown error"},
      {70, "Unknown error"},
      {78, "Unknown error"},
      {1000, "Unknown error"},
      {5000, "Unknown error"},
      {5001, "media file processing error: out of memory"},
      {5007, "media file processing error: file is busy"},
      {5012, "media file processing error: need more data"},
      {5024, "media file processing error: aborted by the user"},
      {5026, "media file processing error: out of range"},
      {5027, "Unknown error"},
      {-1, "Unknown error"},
      {INT32_MAX, "Unknown error"},
      {INT32_MIN, "Unknown error"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(exitCodeText(c.code), c.text) << c.code;
    EXPECT_EQ(exitCodeMessage(c.code), c.text) << c.code;
  }
}

TEST(ToolExitCode, OnlyOkHelpAndNegativeAnswerAreNotErrors) {
  for (ToolExitCode code : {0, 1, 1000}) EXPECT_FALSE(isErrorCode(code)) << code;
  for (ToolExitCode code : {2, 13, 65, 70, 78, 999, 1001, 5000, 5026, -1, INT32_MIN})
    EXPECT_TRUE(isErrorCode(code)) << code;
}

}  // namespace
}  // namespace vorlan
