/*
 * Checks the path appDataFolder() builds from HOME and the one it gives with HOME unset. Each test
 * changes the environment of the whole process, so it holds a HomeGuard, whose destructor puts
 * back the value, or the absence, found at the start.
 */
#include "vorlan/common/app_data_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorlan {
namespace {

class HomeGuard {
 public:
  HomeGuard() {
    if (const char* h = std::getenv("HOME")) saved_ = h, had_ = true;
  }
  ~HomeGuard() {
    if (had_) setenv("HOME", saved_.c_str(), 1);
    else unsetenv("HOME");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(AppDataFolder, BuiltFromHomeAndEndsWithASeparator) {
  HomeGuard guard;
  setenv("HOME", "/tmp/vorlan-home-test", 1);
  EXPECT_EQ(appDataFolder(), "/tmp/vorlan-home-test/Documents/Vorlan/");
  setenv("HOME", "/tmp/with-slash/", 1);
  EXPECT_EQ(appDataFolder(), "/tmp/with-slash/Documents/Vorlan/");
  // Asking for the path creates no folder.
  EXPECT_FALSE(std::filesystem::exists("/tmp/with-slash"));
}

TEST(AppDataFolder, FallsBackToThePasswordEntry) {
  HomeGuard guard;
  unsetenv("HOME");
  const std::string folder = appDataFolder();
  // An ASSERT, since front() on an empty string is undefined.
  ASSERT_GE(folder.size(), std::string("/Documents/Vorlan/").size());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_TRUE(folder.ends_with("/Documents/Vorlan/"));
}

}  // namespace
}  // namespace vorlan
