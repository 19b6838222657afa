#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "vorlan/dpp/dpp_tool_support.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::dpp {
namespace {

namespace fs = std::filesystem;

// The temporary name beside the target can be foreseen: a link planted
// there is taken away when the file is made, so what the tool writes under
// that name never reaches the file the link named.
TEST(ReplacingFile, ALinkAtTheTemporaryNameIsNotWrittenThrough) {
  test::TempDir dir;
  const fs::path target = dir / "clip.xml", victim = dir / "victim";
  test::writeFile(victim, "keep me");
  fs::create_symlink(victim, temporaryNameBeside(target.string()));
  {
    ReplacingFile file(target.string());
    ASSERT_TRUE(file.made());
    std::ofstream(file.temporaryPath(), std::ios::binary | std::ios::trunc) << "sidecar";
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(test::readFile(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(test::readFile(target), "sidecar");
}

}  // namespace
}  // namespace vorlan::dpp
