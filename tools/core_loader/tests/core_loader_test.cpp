// The core loader as the server starts it: from the runnable tree, with a
// home folder of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

const fs::path kTool = fx::distDir() / "plugins" / "vorlan_core_loader";
const fs::path kEngineLog = fs::path("Documents") / "Vorlan" / "logs" / "123.txt";

TEST(CoreLoader, LoadsAndReleasesTheEngineBesideIt) {
  fx::TempDir home;
  const auto r = fx::runProgram(kTool, {}, {.home = home.path(), .workingDir = fx::distDir()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string log = fx::readFile(home / kEngineLog.string());
  ASSERT_GE(log.size(), 12u);
  // A core that was destroyed closes its log with this word.
  EXPECT_EQ(log.substr(log.size() - 12), "SUCCESSFULLY") << log;
}

TEST(CoreLoader, WithoutTheEngineLibraryStillEndsWithZero) {
  fx::TempDir home;
  fx::TempDir tree;
  const fs::path tool = tree / "vorlan_core_loader";
  fs::copy_file(kTool, tool);
  const auto r = fx::runProgram(tool, {}, {.home = home.path()});
  EXPECT_EQ(r.code, vorlan::kExitOk);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(home / kEngineLog.string()));
}

TEST(CoreLoader, TakesNoOptions) {
  fx::TempDir home;
  for (const char* arg : {"--log=x", "--help", "-h"}) {
    const auto r = fx::runProgram(kTool, {arg}, {.home = home.path()});
    EXPECT_EQ(r.code, vorlan::kExitConfig) << arg;
    EXPECT_NE(r.err, "") << arg;
  }
  // Arguments that are no options are ignored.
  EXPECT_EQ(fx::runProgram(kTool, {"extra"}, {.home = home.path()}).code, 0);
}

}  // namespace
