// The tools' JSON error report: member order, escapes and the two writers'
// codes and messages.
#include "vorlan/tools/tool_error_report.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace vorlan::tools;

TEST(ToolErrorReport, CompactSortedAndEscaped) {
  EXPECT_EQ(toolErrorReport("22", "", "Wrong params"), R"({"code":"22","filename":"","message":"Wrong params"})");
  EXPECT_EQ(toolErrorReport("-3", "a\\b/c\"d\n\x01\xc3\xa9", "m"),
            "{\"code\":\"-3\",\"filename\":\"a\\\\b\\/c\\\"d\\n\\u0001\xc3\xa9\",\"message\":\"m\"}");
}

TEST(ToolErrorReport, WritersReturnTheirCodes) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(printErrorJson("", 22), 22);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), R"({"code":"22","filename":"","message":"Wrong params"})");
  testing::internal::CaptureStderr();
  EXPECT_EQ(printErrorJson("/x", 65), 65);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), R"({"code":"65","filename":"\/x","message":"Unknown error"})");
  testing::internal::CaptureStderr();
  EXPECT_EQ(printExceptionJson("f", std::runtime_error("channel 9 is not in the source")), 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            R"({"code":"4","filename":"f","message":"channel 9 is not in the source"})");
}

}  // namespace
