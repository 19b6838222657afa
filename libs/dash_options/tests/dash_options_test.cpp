#include "vorlan/dash_options/dash_options.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using vorlan::dash::OptionKind;
using vorlan::dash::OptionRow;
using vorlan::dash::parseDashOptions;

const OptionRow kRows[] = {
    {"bucket", "bucket name"},
    {"secret_key", "YOUR_SECRET_ACCESS_KEY"},
    {"upload", "upload mode", OptionKind::Switch},
};

TEST(DashOptions, OneOrTwoDashesWithTheValueAfterEqualsOrNext) {
  const struct {
    std::vector<std::string> args;
    std::string bucket;
    bool upload;
  } cases[] = {
      {{"-bucket=b1"}, "b1", false},
      {{"--bucket=b1"}, "b1", false},
      {{"-bucket", "b1"}, "b1", false},
      {{"--bucket", "b=1", "--upload"}, "b=1", true},
      {{"-bucket="}, "", false},
      {{"-upload", "-bucket=x", "-bucket=y"}, "y", true},
  };
  for (const auto& c : cases) {
    const auto parsed = parseDashOptions(kRows, c.args);
    EXPECT_EQ(parsed.error, "") << c.args[0];
    EXPECT_EQ(parsed.text("bucket"), c.bucket);
    EXPECT_EQ(parsed.on("upload"), c.upload);
    EXPECT_FALSE(parsed.helpRequested);
  }
}

TEST(DashOptions, ProblemsAndHelpStopTheParse) {
  const struct {
    std::vector<std::string> args;
    bool help;
    std::string error;
  } cases[] = {
      {{"-nope=1"}, false, "flag provided but not defined: -nope"},
      {{"---bucket=1"}, false, "flag provided but not defined: --bucket"},
      {{"-bucket"}, false, "flag needs an argument: -bucket"},
      {{"-upload=yes"}, false, "invalid value for flag -upload: a switch takes no value"},
      {{"bare"}, false, "bad argument: bare"},
      {{"-"}, false, "bad argument: -"},
      {{"-=x"}, false, "flag provided but not defined: -"},
      {{"-h", "-nope"}, true, ""},
      {{"--help"}, true, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parseDashOptions(kRows, c.args);
    EXPECT_EQ(parsed.helpRequested, c.help) << c.args[0];
    EXPECT_EQ(parsed.error, c.error) << c.args[0];
  }
}

TEST(DashOptions, AMissingTextComesFromItsVariableWhichIsThenCleared) {
  ::setenv("VORLAN_OPT_SECRET_KEY", "s3cr3t", 1);
  ::setenv("VORLAN_OPT_BUCKET", "from-env", 1);
  const auto parsed = parseDashOptions(kRows, {"-bucket=given"});
  EXPECT_EQ(parsed.text("secret_key"), "s3cr3t");
  EXPECT_EQ(parsed.text("bucket"), "given");
  EXPECT_EQ(std::getenv("VORLAN_OPT_SECRET_KEY"), nullptr);
  ::unsetenv("VORLAN_OPT_BUCKET");
}

TEST(DashOptions, TheUsageListsEveryOptionByName) {
  EXPECT_EQ(vorlan::dash::usageText("tool", kRows),
            "Usage of tool:\n"
            "  -bucket string\n    \tbucket name\n"
            "  -secret_key string\n    \tYOUR_SECRET_ACCESS_KEY\n"
            "  -upload\n    \tupload mode\n");
}

}  // namespace
