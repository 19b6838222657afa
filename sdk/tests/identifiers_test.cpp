#include <gtest/gtest.h>

#include <string>

#include "trv/sdk.h"

namespace {

struct RowCase {
  int32_t width, format, bytes;
};

TEST(RowBytes, MatchesTheTable) {
  const RowCase cases[] = {
      {1, 0, 64},     {1, 1, 64},     {1, 2, 128},    {1, 3, 64},     {1, 4, 64},
      {1, 11, 64},    {1, 13, 64},    {1, 14, 64},    {1, 15, 0},     {1, -1, 0},
      {1920, 0, 3840}, {1920, 2, 5120}, {1920, 3, 7680}, {1920, 4, 15360},
      {1280, 2, 3456}, {48, 2, 128},   {49, 2, 256},   {1920, 11, 4800},
      {1920, 13, 8640}, {720, 0, 1472}, {0, 0, 0},
      // Rows that a signed 32-bit size cannot hold have no size.
      {268435447, 5, 2147483584}, {268435455, 5, 0}, {1073741823, 0, 0}, {INT32_MAX, 2, 0},
  };
  for (const RowCase& c : cases) {
    EXPECT_EQ(trv::rowBytes(c.width, c.format), c.bytes) << c.width << " " << c.format;
  }
}

TEST(StatusText, MatchesTheTable) {
  const std::pair<TRVStatus, std::string> cases[] = {
      {kStatusOk, ""},
      {kStatusOutOfMemory, "out of memory"},
      {kStatusNotSupportedByWrapping, "not supported by wrapping format"},
      {kStatusAbortedByUser, "aborted by the user"},
      {kStatusOutOfRange, "out of range"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(trv::statusText(code), text);
  EXPECT_EQ(trv::statusText(kStatusNoAspectCode), nullptr);
  EXPECT_EQ(trv::statusText(kStatusCacheLimit), nullptr);
  EXPECT_EQ(trv::statusText(kStatusAllBits), nullptr);
}

TEST(StatusText, ToolsCountThreeFinalStatusesAsSuccess) {
  EXPECT_TRUE(trv::isSuccessStatus(kStatusOk));
  EXPECT_TRUE(trv::isSuccessStatus(kStatusAllBits));
  EXPECT_TRUE(trv::isSuccessStatus(kStatusWaveReadError));
  EXPECT_FALSE(trv::isSuccessStatus(kStatusOutOfRange));
  EXPECT_FALSE(trv::isSuccessStatus(kStatusNeedMoreData));
}

TEST(WrapperKind, ForFileKind) {
  struct Case {
    int32_t fileKind;
    bool insert, longGop;
    int32_t expected;
  };
  const Case cases[] = {
      {kFileKindQuickTime, false, false, 0}, {kFileKindQuickTime, true, false, 9},
      {kFileKindQuickTime, true, true, 12},  {kFileKindMxfOp1a, true, true, 13},
      {kFileKindMxfOpAtom, true, false, 11}, {kFileKindMxfOpAtom, true, true, 11},
      {kFileKindMxfOpAtomAlt, false, false, 4}, {kFileKindDpxSequence, true, false, 16},
      {kFileKindMxfOp1aDpp, true, true, 14}, {kFileKindScc, true, true, 17},
      {kFileKindMcc, false, false, 18},      {kFileKindWav, false, false, -1},
      {kFileKindUnknown, true, false, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trv::wrapperKindForFileKind(c.fileKind, c.insert, c.longGop), c.expected)
        << c.fileKind;
  }
}

TEST(ColorDescription, MapsToH273) {
  EXPECT_EQ(trv::colorPrimariesToH273(2), 6);
  EXPECT_EQ(trv::colorPrimariesToH273(14), 22);
  EXPECT_EQ(trv::colorPrimariesToH273(7), 2);
  EXPECT_EQ(trv::transferToH273(20), 15);
  EXPECT_EQ(trv::transferToH273(5), 2);
  EXPECT_EQ(trv::matrixToH273(6), 0);
  EXPECT_EQ(trv::matrixToH273(12), 12);
  EXPECT_EQ(trv::matrixToH273(15), 2);
}

TEST(Exports, FactoryNamesByKind) {
  EXPECT_STREQ(trv::factoryExportName(kKindReader), "CreateReader");
  EXPECT_STREQ(trv::factoryExportName(kKindCodedEditor), "CreateCodedEditor");
  EXPECT_EQ(trv::factoryExportName(5), nullptr);
  EXPECT_EQ(trv::factoryExportName(11), nullptr);
  EXPECT_TRUE(trv::factoryTakesPath(kKindMisc));
  EXPECT_FALSE(trv::factoryTakesPath(kKindDecoder));
}

}  // namespace
