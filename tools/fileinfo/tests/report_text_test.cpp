// The text layout of the report objects, byte for byte.
#include <gtest/gtest.h>

#include <cfloat>

#include "file_info_report.h"
#include "report_text.h"

namespace {

using namespace vorlan::fileinfo;

TEST(ReportText, LaysOutMembersArraysAndEscapes) {
  ReportText r;
  r.integer("a", -1);
  r.unsignedInteger("b", -1);
  r.string("c", "C:\\media/\"x\"\n\x01\xc3\xa9");
  r.integers("d", {});
  r.integers("e", {1, -2});
  r.strings("f", {"x", "y"});
  EXPECT_EQ(r.text(),
            "{\n"
            "  \"a\": -1,\n"
            "  \"b\": 4294967295,\n"
            "  \"c\": \"C:\\\\media\\/\\\"x\\\"\\n\\u0001\xc3\xa9\",\n"
            "  \"d\": [  ],\n"
            "  \"e\": [ 1, -2 ],\n"
            "  \"f\": [ \"x\", \"y\" ]\n"
            " }");
}

TEST(ReportText, BytesThatAreNoUtf8StillMakeJson) {
  EXPECT_EQ(jsonString("a\xff\xc3\xa9\xe2\x82\xac\xc3"), "\"a\\u00ff\xc3\xa9\xe2\x82\xac\\u00c3\"");
  // Overlong forms and encoded surrogates are no UTF-8 either.
  EXPECT_EQ(jsonString("\xc0\xaf\xed\xa0\x80"), "\"\\u00c0\\u00af\\u00ed\\u00a0\\u0080\"");
}

TEST(ReportText, GammaIsTheShortestTextThatReadsBack) {
  const struct {
    float value;
    const char* text;
  } cases[] = {{0.0f, "0"}, {1.0f, "1"}, {2.2f, "2.2"}, {0.45f, "0.45"}, {1e-6f, "0.000001"},
               {1e-7f, "1e-07"}, {999999.0f, "999999"}, {1e6f, "1e+06"}, {FLT_MAX, "3.4028235e+38"},
               {-2.5f, "-2.5"}};
  for (const auto& c : cases) EXPECT_EQ(shortestFloat(c.value), c.text) << c.value;
}

TEST(ReportText, ErrorAndCheckObjects) {
  EXPECT_EQ(errorReport(), "{\n  \"errorCode\": 1,\n  \"message\": \"getFileInfo error\"\n }");
  EXPECT_EQ(checkReport(true), "{\n  \"value\": 1000\n }");
  EXPECT_EQ(checkReport(false), "{\n  \"value\": 0\n }");
}

}  // namespace
