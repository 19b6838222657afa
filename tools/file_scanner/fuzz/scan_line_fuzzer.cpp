// Any bytes as the names a scan meets (split at zero bytes, which no name
// holds): each report line, made with the texts the walk keeps from the
// line before or without them, is the same one line of JSON that every
// reader parses, and that the server's reading (the stray-byte marks, the
// parser, the bytes restored) gives back as the very name; the watcher's
// line the same; the default form of the texts reads back with its bytes
// that are no part of UTF-8 as the Latin-1 characters of their values; the
// sidecar filter judges the name by its extension as the path type takes it.
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "report_text.h"
#include "scan_report.h"
#include "vorlan/common/json_text.h"
#include "vorlan/tools/fileinfo_probe.h"

namespace {

// The length of the well-formed UTF-8 sequence at `at` (Unicode's table of
// well-formed byte sequences), 0 when none starts there.
size_t wellFormed(std::string_view s, size_t at) {
  const auto b = [&](size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u; };
  const auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
  const unsigned lead = b(0);
  if (lead < 0x80) return 1;
  if (in(lead, 0xc2, 0xdf)) return in(b(1), 0x80, 0xbf) ? 2 : 0;
  if (in(lead, 0xe0, 0xef)) {
    const unsigned lo = lead == 0xe0 ? 0xa0 : 0x80, hi = lead == 0xed ? 0x9f : 0xbf;
    return in(b(1), lo, hi) && in(b(2), 0x80, 0xbf) ? 3 : 0;
  }
  if (in(lead, 0xf0, 0xf4)) {
    const unsigned lo = lead == 0xf0 ? 0x90 : 0x80, hi = lead == 0xf4 ? 0x8f : 0xbf;
    return in(b(1), lo, hi) && in(b(2), 0x80, 0xbf) && in(b(3), 0x80, 0xbf) ? 4 : 0;
  }
  return 0;
}

// What a reader of the line gets back for `name`.
std::string readBack(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    if (const size_t n = wellFormed(name, i)) {
      out.append(name.substr(i, n));
      i += n;
    } else {
      const auto byte = static_cast<unsigned char>(name[i++]);
      out.push_back(static_cast<char>(0xc0 | byte >> 6));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3f)));
    }
  }
  return out;
}

bool passesByPathType(const std::string& name) {
  std::string extension = std::filesystem::path(name).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension != ".lrv" && extension != ".md5";
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  vorlan::scanner::NumberTexts numbers;
  vorlan::scanner::FilenameTexts filenames;
  double progress = 0.01;
  for (size_t start = 0; start <= input.size();) {
    const size_t end = std::min(input.find('\0', start), input.size());
    const std::string name(input.substr(start, end - start));
    start = end + 1;

    vorlan::scanner::ScanReport report;
    report.filename = name;
    report.size = name.size() * 977;
    report.duration = name.size();
    report.isMediaFile = name.size() % 2 == 1;
    report.progressBefore = progress;
    // Within the range a scan's progress keeps to.
    if (!name.empty()) progress = std::fmod(progress * 1.5 + static_cast<unsigned char>(name[0]) / 7.0, 100.0);
    report.progress = progress;

    const std::string line = vorlan::scanner::scanReportText(report, &numbers, &filenames);
    check(line == vorlan::scanner::scanReportText(report));
    for (const char c : line) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);

    Poco::JSON::Object::Ptr object;
    try {
      object = Poco::JSON::Parser().parse(vorlan::withStrayBytesMarked(line)).extract<Poco::JSON::Object::Ptr>();
    } catch (const std::exception&) {
      std::abort();
    }
    check(object && object->size() == 6);
    check(vorlan::restoredStrayBytes(object->getValue<std::string>("filename")) == name);
    check(object->getValue<uint64_t>("size") == report.size);
    check(object->getValue<double>("progress") == report.progress);
    check(object->getValue<double>("progressBefore") == report.progressBefore);
    check(object->getValue<bool>("isMediaFile") == report.isMediaFile);

    // The watcher's line: the same string texts.
    const auto stray = vorlan::StrayBytes::lowSurrogates;
    const std::string half = name.substr(0, name.size() / 2);
    const std::string event = "{\"filename\":" + vorlan::fileinfo::jsonString(name, stray) + ",\"root\":" +
                              vorlan::fileinfo::jsonString(half, stray) + "}";
    try {
      const auto parsed =
          Poco::JSON::Parser().parse(vorlan::withStrayBytesMarked(event)).extract<Poco::JSON::Object::Ptr>();
      check(vorlan::restoredStrayBytes(parsed->getValue<std::string>("filename")) == name);
      check(vorlan::restoredStrayBytes(parsed->getValue<std::string>("root")) == half);
      // The default form, as the other reports write texts.
      const auto latin1 = Poco::JSON::Parser()
                              .parse("{\"filename\":" + vorlan::fileinfo::jsonString(name) + "}")
                              .extract<Poco::JSON::Object::Ptr>();
      check(latin1->getValue<std::string>("filename") == readBack(name));
    } catch (const std::exception&) {
      std::abort();
    }

    check(vorlan::tools::passesExtensionFilter(name) == passesByPathType(name));
  }
  return 0;
}
