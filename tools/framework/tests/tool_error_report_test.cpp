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

// File names are bytes: a lone Latin-1 byte, a cut or overlong sequence and
// an encoded surrogate are no UTF-8 and would make the line no JSON at all.
TEST(ToolErrorReport, BytesThatAreNoUtf8BecomeEscapes) {
  const std::pair<const char*, const char*> rows[] = {
      {"caf\xe9.mov", "caf\\u00e9.mov"},
      {"a\xc3", "a\\u00c3"},
      {"\xc3(", "\\u00c3("},
      {"\xc0\xaf", "\\u00c0\\u00af"},
      {"\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},
      {"\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},
      {"\xff\xfe", "\\u00ff\\u00fe"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac"},
  };
  for (const auto& [name, escaped] : rows)
    EXPECT_EQ(toolErrorReport("4", name, "m"),
              std::string(R"({"code":"4","filename":")") + escaped + R"(","message":"m"})")
        << name;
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
