/*
 * Builds a report line by appending literal keys and formatted values straight to the caller's
 * string, with no JSON tree in between. The two optional caches hold state from line to line, so
 * the caller must keep them alive between calls to gain from them. No line ending is added here.
 */
#include "scan_report.h"

#include <bit>
#include <charconv>

#include "report_text.h"

namespace vorlan::scanner {

namespace {
// A name's bytes that are no UTF-8 are written so that the server reads
// back the very bytes of the file's name, not their Latin-1 spelling.
constexpr StrayBytes kNameBytes = StrayBytes::lowSurrogates;

// The shortest text that reads back as the same double.
void appendNumber(double value, std::string& out) {
  // The shortest form of a double takes at most 24 characters, so to_chars cannot run out of room.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendInteger(uint64_t value, std::string& out) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}
}  // namespace

void NumberTexts::append(double value, std::string& out) {
  // Bits are compared because 0.0 equals -0.0 although their texts differ, and a NaN never equals
  // itself. Size 0 marks a slot not filled yet.
  for (const Text& known : texts_)
    if (known.size != 0 && std::bit_cast<uint64_t>(known.value) == std::bit_cast<uint64_t>(value)) {
      out.append(known.text, known.size);
      return;
    }
  Text& made = texts_[older_];
  // Only a miss moves older_, so slots are replaced in filling order: after misses for 1, 2 and 3
  // they hold 3 and 2.
  older_ = 1 - older_;
  made.value = value;
  made.size = static_cast<size_t>(std::to_chars(made.text, made.text + sizeof made.text, value).ptr - made.text);
  out.append(made.text, made.size);
}

void FilenameTexts::append(std::string_view path, std::string& out) {
  // For "/a/b.mov" split is 3, giving "/a/" and "b.mov"; with no slash, npos + 1 wraps to 0.
  const size_t split = path.rfind('/') + 1;  // 0 without a folder
  const std::string_view folder = path.substr(0, split);
  // Escaping the two parts apart breaks no character, since the byte of '/' never occurs inside a
  // multibyte UTF-8 sequence.
  if (folder != folder_) {
    folder_ = folder;
    text_.clear();
    fileinfo::appendJsonText(folder, text_, kNameBytes);
  }
  out.push_back('"');
  out.append(text_);
  fileinfo::appendJsonText(path.substr(split), out, kNameBytes);
  out.push_back('"');
}

void appendScanReportText(const ScanReport& r, std::string& out, NumberTexts* numbers, FilenameTexts* filenames) {
  const auto number = [&](double value) {
    if (numbers)
      numbers->append(value, out);
    else
      appendNumber(value, out);
  };
  out.append("{\"duration\":");
  appendInteger(r.duration, out);
  out.append(",\"filename\":");
  if (filenames)
    filenames->append(r.filename, out);
  else
    fileinfo::appendJsonString(r.filename, out, kNameBytes);
  out.append(",\"isMediaFile\":").append(r.isMediaFile ? "true" : "false");
  out.append(",\"progress\":");
  number(r.progress);
  out.append(",\"progressBefore\":");
  number(r.progressBefore);
  out.append(",\"size\":");
  appendInteger(r.size, out);
  out.push_back('}');
}

std::string scanReportText(const ScanReport& r, NumberTexts* numbers, FilenameTexts* filenames) {
  std::string out;
  // Only a first estimate: long numbers or escapes make the string grow.
  out.reserve(96 + r.filename.size());
  appendScanReportText(r, out, numbers, filenames);
  return out;
}

}  // namespace vorlan::scanner
