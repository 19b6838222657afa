#include "vorlan/dash_options/timestamped_log.h"

#include <ctime>
#include <iostream>

namespace vorlan::dash {

void logLine(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string shown = text;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  std::cerr << stamp << ' ' << shown << '\n' << std::flush;
}

}  // namespace vorlan::dash
