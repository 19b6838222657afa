// The engine binding against the real engine library, in process.
#include <gtest/gtest.h>

#include <filesystem>

#include "trv/core.h"
#include "trv/logger.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "vorlan/tools/engine_binding.h"

namespace {

namespace fx = vorlan::test;
using namespace vorlan::tools;

// The real engine library from the runnable tree.
const std::string kEngineFolder = (fx::distDir() / "plugins").string();

// Two cores are alive at once, and letting go of one must not pull the library away from the
// other.
TEST(EngineBinding, ASecondCoreSurvivesTheReleaseOfTheFirst) {
  fx::TempDir dir;
  const std::wstring log = (dir.path() / "logs" / "123.txt").wstring();
  TRVCore* first = loadCore(log, kEngineFolder);
  ASSERT_NE(first, nullptr);
  TRVCore* second = loadCore(log, kEngineFolder);
  ASSERT_NE(second, nullptr);
  // If this release unloaded the library, the getLogger call below would jump into code that is
  // gone.
  releaseCore(first);
  TRVLogger* logger = nullptr;
  ASSERT_EQ(second->getLogger(&logger), kStatusOk);  // still loaded
  logger->release();
  releaseCore(second);
  releaseCore(nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "logs" / "123.txt"));
}

TEST(EngineBinding, ACoreKeptToTheEndOfTheProcessEndsCleanly) {
  fx::TempDir home;
  // A separate process is needed because its exit is what is checked: --engine makes the sample
  // tool load a core and never release it, so a crash during teardown shows as a signal.
  const auto r = fx::runProgram(SAMPLE_TOOL, {"--source=a", "--engine=" + kEngineFolder}, {.home = home.path()});
  EXPECT_FALSE(r.signaled) << r.signal;
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(home / "Documents/Vorlan/logs/123.txt"));
}

TEST(EngineBinding, NoLibraryGivesNoCore) {
  fx::TempDir dir;
  // The folder is empty, so both loaders must answer null.
  EXPECT_EQ(loadCore(L"x.log", dir.str()), nullptr);
  EXPECT_EQ(loadSharedCore(L"x.log", dir.str()), nullptr);
}

}  // namespace
