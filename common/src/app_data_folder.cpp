/*
 * Builds the path of the data folder under the user's home, taken from HOME, else from the
 * password database, else "/"; no folder is created here.
 */
#include "vorlan/common/app_data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vorlan {

std::string homeFolder() {
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
      home = result->pw_dir;
    else
      home = "/";
  }
  // The slash lets callers append directly: "/home/x" becomes "/home/x/", while "/" stays as it
  // is.
  if (home.empty() || home.back() != '/') home += '/';
  return home;
}

std::string appDataFolder() { return homeFolder() + "Documents/Vorlan/"; }

}  // namespace vorlan
