#include "recording_processor.h"

#include <cstdio>

namespace vorlan::captions::test {

std::string CallLog::joined() const {
  std::string text;
  for (const std::string& call : calls_) text += (text.empty() ? "" : " ") + call;
  return text;
}

void RecordingProcessor::preambleColor(int32_t row, bool underline, bool italic, int32_t colour) {
  add("PAC(" + std::to_string(row) + "," + std::to_string(underline) + "," + std::to_string(italic) + ",c" +
      std::to_string(colour) + ")");
}

void RecordingProcessor::preambleIndent(int32_t row, bool underline, int32_t column) {
  add("PAC(" + std::to_string(row) + "," + std::to_string(underline) + ",@" + std::to_string(column) + ")");
}

void RecordingProcessor::backgroundAttribute(int32_t colour, bool semiTransparent) {
  add("BG(" + std::to_string(colour) + "," + std::to_string(semiTransparent) + ")");
}

void RecordingProcessor::midRowCode(bool italic, bool underline, int32_t colour) {
  add("MID(" + std::to_string(italic) + "," + std::to_string(underline) + "," + std::to_string(colour) + ")");
}

void RecordingProcessor::character(char16_t character) {
  char text[16];
  std::snprintf(text, sizeof(text), "char(%04X)", static_cast<unsigned>(character));
  add(text);
}

void RecordingXds::add(const char* operation, uint8_t a, uint8_t b) {
  char text[48];
  std::snprintf(text, sizeof(text), "xds:%s(%02X%02X)", operation, a, b);
  log_.add(text);
}

}  // namespace vorlan::captions::test
