#include "node_log.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "vorlan/common/app_data_folder.h"
#include "vorlan/common/log_text.h"
#include "vorlan/server/log/log_channel.h"

namespace vorlan::node {
namespace {

std::mutex logMutex;
std::ofstream logFile;

std::string localTime(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[64];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

}  // namespace

bool setupLog(std::string& error) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(appDataFolder()) / "logs" / "vnode";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  const fs::path file = folder / ("vnode" + localTime("%Y-%m-%d") + ".log");
  std::lock_guard lock(logMutex);
  logFile.open(file, std::ios::app);
  if (!logFile) {
    error = "cannot open " + file.string();
    return false;
  }
  return true;
}

void writeLog(const char* file, int line, const std::string& message) {
  const std::string text = localTime("%Y/%m/%d %H:%M:%S") + " " +
                           std::filesystem::path(file).filename().string() + ":" + std::to_string(line) + ": " +
                           escapeControlCharacters(message);
  std::lock_guard lock(logMutex);
  if (logFile.is_open()) {
    logFile << text << '\n' << std::flush;
  } else {
    // Lines come from request and scenario threads: a standard error that
    // nobody reads must hold none of them.
    vorlan::server::writeStandardErrorLine(text);
  }
}

}  // namespace vorlan::node
