// The transcode tool's readings of its settings.
#include <gtest/gtest.h>

#include <stdexcept>

#include "transcode_settings.h"
#include "trv/identifiers.h"

namespace {

using namespace vorlan::transcoder;

TEST(TranscodeSettings, DecimalTextsReadLikeStoi) {
  EXPECT_EQ(parseDecimal("  42abc"), 42);
  EXPECT_EQ(parseDecimal("-7"), -7);
  EXPECT_EQ(parseDecimal("+2147483647"), 2147483647);
  for (const char* bad : {"", "abc", " ", "-"}) {
    try {
      parseDecimal(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "invalid stoi argument");
    }
  }
  try {
    parseDecimal("2147483648");
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "stoi argument out of range");
  }
}

// A quality name is looked up among the target codec's own qualities first.
TEST(TranscodeSettings, QualityNamesOfTheTargetCodec) {
  const struct {
    int32_t codec;
    const char* name;
    int32_t code;
  } rows[] = {
      {kCodecDnxhr, "HQ", 202}, {kCodecDnxhr, "LB", 200}, {kCodecDnxhr, "SQ", 201}, {kCodecDnxhr, "HQX", 203},
      {kCodecDnxhr, "444", 204}, {kCodecProRes, "HQ", 3},  {kCodecProRes, "4444", 4}, {kCodecDnxhd, "DNX 185", 110},
      {kCodecXdcam, "XDCAM HD 50", 500}, {kCodecDnxhr, "4444", 4}, {kCodecDnxhr, "Nonsense", -1},
      {kCodecXdcam, "HD422", -1},
  };
  for (const auto& row : rows) EXPECT_EQ(qualityForCodec(row.codec, row.name), row.code) << row.codec << " " << row.name;
}

TEST(TranscodeSettings, BurnInTables) {
  EXPECT_EQ(burnInColorFromName("red"), 0xFFFF0000u);
  EXPECT_EQ(burnInColorFromName("Red"), 0xFFFFFFFFu);
  EXPECT_EQ(burnInColorFromName("transparent"), 0u);
  EXPECT_EQ(burnInPositionFromName("bottom-right"), 8);
  EXPECT_EQ(burnInPositionFromName("left"), 4);
  const struct {
    int height, size;
  } fonts[] = {{1080, 14}, {2160, 28}, {720, 12}, {576, 10}, {721, 14}};
  for (const auto& f : fonts) EXPECT_EQ(defaultFontSize(f.height), f.size) << f.height;
}

TEST(TranscodeSettings, BurnInTextCountsFramesOrTimeCode) {
  const SourceTimecode tenHours{10 * 3600 * 25, 25, false};
  EXPECT_EQ(burnInText("frame", 0, tenHours.start, tenHours), "0");
  EXPECT_EQ(burnInText("clip", 0, tenHours.start, tenHours), "20:00:00:00");
  EXPECT_EQ(burnInText("source", 0, tenHours.start, tenHours), "10:00:00:00");
  EXPECT_EQ(burnInText("source", 0, 17982, {0, 30, true}), "00:10:00;00");
}

TEST(TranscodeSettings, TargetFolderFollowsTheSourceBelowRoot) {
  EXPECT_EQ(targetFolder("/out", "/in/show/ep1", "/in", true), "/out/show/ep1");
  EXPECT_EQ(targetFolder("/out", "/in/show/ep1", "/in/", true), "/out/show/ep1");
  // A folder beside the root whose name begins with the root's is not below
  // it, nor one that climbs out of it.
  EXPECT_EQ(targetFolder("/out", "/inbox/ep1", "/in", true), "/out");
  EXPECT_EQ(targetFolder("/out", "/in/../etc", "/in", true), "/out");
  EXPECT_EQ(targetFolder("/out", "/elsewhere/ep1", "/in", true), "/out");
  EXPECT_EQ(targetFolder("/out", "/in/show/ep1", "/in", false), "/out");
  EXPECT_EQ(targetFolder("/out", "/in", "/in", true), "/out");
}

TEST(TranscodeSettings, RouteSources) {
  EXPECT_EQ(routeSource(2, "silence", 8), 64);
  EXPECT_EQ(routeSource(0, "3", 2), 64);
  EXPECT_EQ(routeSource(0, "1", 2), 1);
  EXPECT_EQ(routeSource(0, "-1", 2), 64);
  EXPECT_EQ(routeSource(3, std::nullopt, 2), 64);
  EXPECT_EQ(routeSource(1, std::nullopt, 2), 1);
  EXPECT_THROW(routeSource(0, "left", 2), std::invalid_argument);
}

}  // namespace
