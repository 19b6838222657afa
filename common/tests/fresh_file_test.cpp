/*
 * Runs createFreshFile on real paths and checks both the descriptor it returns and what the disk
 * holds afterwards. A stale file or link at the name gives way to a new file, a device node is
 * opened in place, and a folder makes the call return a negative value. The caller closes the
 * descriptor.
 */
#include "vorlan/common/fresh_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "vorlan/testsupport/temp_dir.h"

namespace vorlan {
namespace {

namespace fs = std::filesystem;

// Whatever stood at the partial name before: the bytes go into a new file of
// this process, and the file it named keeps its own bytes.
TEST(FreshFile, WhatStandsAtTheNameIsTakenAwayNotWrittenThrough) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& other, const fs::path& at)> plant;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}},
      {"a stale partial", [](const fs::path&, const fs::path& at) { test::writeFile(at, "stale bytes"); }},
      {"a link to another file", [](const fs::path& other, const fs::path& at) { fs::create_symlink(other, at); }},
      {"a link to nowhere", [](const fs::path& other, const fs::path& at) { fs::create_symlink(other.string() + ".no", at); }},
      {"a second name of another file", [](const fs::path& other, const fs::path& at) { fs::create_hard_link(other, at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path other = dir / "other.mov", at = dir / ".clip.part-1-1.mov";
    test::writeFile(other, "someone else's");
    c.plant(other, at);
    const int fd = createFreshFile(at.string());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "ours", 4), 4);
    ::close(fd);
    EXPECT_FALSE(fs::is_symlink(at));
    EXPECT_EQ(test::readFile(at), "ours");
    // A hard link passes the symlink check either way; only these bytes show whether the shared
    // inode was truncated or written.
    EXPECT_EQ(test::readFile(other), "someone else's");
    // Opening the dangling link with creation would have made its target, other.mov.no.
    EXPECT_FALSE(fs::exists(other.string() + ".no"));
  }
}

TEST(FreshFile, ADeviceIsWrittenAsItIs) {
  const int fd = createFreshFile("/dev/null");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "ours", 4), 4);
  ::close(fd);
  // A process with enough rights could replace the node by a regular file, so its type is checked
  // after the write.
  struct stat st {};
  ASSERT_EQ(::lstat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(FreshFile, AFolderAtTheNameIsNoFile) {
  test::TempDir dir;
  fs::create_directory(dir / "taken");
  // Reading this back shows that the failed call did not empty the folder.
  test::writeFile(dir / "taken" / "inside", "kept");
  EXPECT_LT(createFreshFile((dir / "taken").string()), 0);
  EXPECT_EQ(test::readFile(dir / "taken" / "inside"), "kept");
}

}  // namespace
}  // namespace vorlan
