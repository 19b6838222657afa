/*
 * Checks how tool exit codes, some above 255, pass through the single byte of a process exit
 * status. Codes are encoded to a status and decoded again; those with no status of their own must
 * arrive as kExitFailed.
 */
#include "vorlan/common/exit_status.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorlan {
namespace {

std::vector<ToolExitCode> everyTableCode() {
  std::vector<ToolExitCode> codes;
  for (ToolExitCode c = 0; c <= 23; ++c) codes.push_back(c);
  for (ToolExitCode c : {65, 70, 78, 1000}) codes.push_back(c);
  for (ToolExitCode k = 0; k <= kMaxEngineOffset; ++k) codes.push_back(kExitEngineErrorBase + k);
  return codes;
}

TEST(ExitStatus, EveryCodeOfTheTableSurvivesTheRoundTrip) {
  for (ToolExitCode code : everyTableCode()) {
    const int status = encodeExitStatus(code);
    ASSERT_GE(status, 0) << code;
    ASSERT_LE(status, 255) << code;
    EXPECT_TRUE(isEncodableExitCode(code)) << code;
    EXPECT_EQ(decodeExitStatus(status), code) << code;
  }
}

// Small codes stand for themselves, 1000 takes status 100, and 5000 to 5055 take 200 to 255: 5026
// gives 200 + 26 = 226.
TEST(ExitStatus, EncodedValues) {
  const std::pair<ToolExitCode, int> cases[] = {
      {0, 0}, {1, 1}, {22, 22}, {65, 65}, {70, 70}, {78, 78}, {99, 99},
      {1000, 100}, {5000, 200}, {5001, 201}, {5026, 226}, {5055, 255},
  };
  for (auto [code, status] : cases) EXPECT_EQ(encodeExitStatus(code), status) << code;
}

TEST(ExitStatus, CodesThatCannotCrossBecomeAFailure) {
  // 100 is refused because that status already means 1000, and 5056 because it would need 256.
  for (ToolExitCode code : {-1, 100, 999, 1001, 4999, 5056, INT32_MAX}) {
    EXPECT_FALSE(isEncodableExitCode(code)) << code;
    EXPECT_EQ(decodeExitStatus(encodeExitStatus(code)), kExitFailed) << code;
  }
}

TEST(ExitStatus, DecodeKeepsOnlyTheLowByte) {
  // 356 has the low byte 100, so it decodes like 100 alone.
  EXPECT_EQ(decodeExitStatus(256 + 100), kExitConditionNotMet);
  EXPECT_EQ(decodeExitStatus(150), 150);
}

}  // namespace
}  // namespace vorlan
