#include "recording_cea708.h"

#include <cstdio>

namespace vorlan::captions::test {

void RecordingCea708::add(const char* name, std::initializer_list<int32_t> values) {
  std::string call = std::string(name) + "(";
  const char* separator = "";
  for (int32_t value : values) {
    call += separator + std::to_string(value);
    separator = ",";
  }
  log_.add(call + ")");
}

void RecordingCea708::character(char16_t character, bool transparent) {
  char text[24];
  std::snprintf(text, sizeof text, "%s(%04X)", transparent ? "tchar" : "char", static_cast<unsigned>(character));
  log_.add(text);
}

void RecordingCea708::delay(float seconds) {
  char text[24];
  std::snprintf(text, sizeof text, "DLY(%.2f)", seconds);
  log_.add(text);
}

}  // namespace vorlan::captions::test
