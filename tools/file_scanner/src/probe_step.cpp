/*
 * Runs the file-info probe on one scan entry and reduces its JSON report to a ProbeAnswer for the
 * walk. A std::exception from the probe becomes a failed status, so the entry still gets an
 * answer. Status and errorCode decide whether it is media; for entries that are not regular files,
 * isMediaFile also judges the wrapper number.
 */
#include "probe_step.h"

#include <Poco/JSON/Array.h>

#include <filesystem>
#include <sstream>

#include "vorlan/common/tool_exit_code.h"
#include "vorlan/tools/fileinfo_probe.h"

namespace vorlan::scanner {

namespace {

constexpr int32_t kWrapperOpAtom = 4;
constexpr int32_t kWrapperDpxSequence = 15;

using DebugSink = const std::function<void(const std::string&)>*;

// The line is made only when debug lines are written.
template <typename Text>
void debugLine(DebugSink debug, Text&& text) {
  if (debug) (*debug)(text());
}

std::string compact(const Poco::JSON::Object& object) {
  std::ostringstream text;
  object.stringify(text);
  return text.str();
}

}  // namespace

ProbeAnswer probeEntry(const FolderEntry& entry, DebugSink debug) {
  int32_t status = 0;
  Poco::JSON::Object report;
  try {
    report = tools::runFileInfoTool(std::filesystem::path(entry.path), status);
    debugLine(debug, [&] { return compact(report); });
  } catch (const std::exception& e) {
    debugLine(debug, [&] { return std::string("can not get file info err ") + e.what(); });
    // When runFileInfoTool itself throws, report is still the empty object, so the key checks
    // below find nothing.
    status = kExitFailed;
  }
  debugLine(debug, [] { return std::string("after core colling"); });
  ProbeAnswer answer;
  answer.media = status == 0 && !report.has("errorCode");
  debugLine(debug, [&] { return std::string("isMedia ") + (answer.media ? "1" : "0"); });
  // getValue throws on a missing or unconvertible value, and this runs outside the try, so a
  // report taken as media must carry a duration.
  answer.duration = answer.media ? report.getValue<Poco::UInt64>("duration") : 0;
  debugLine(debug, [&] { return "duration " + std::to_string(answer.duration); });
  if (!entry.regular) answer.clipFolder = isMediaFile(report, debug);

  if (report.has("opAtomFiles") && report.isArray("opAtomFiles")) {
    // A throw keeps what was read before it: if the third of five names fails, listedFiles holds
    // two and listFailure the exception.
    try {
      const Poco::JSON::Array::Ptr files = report.getArray("opAtomFiles");
      for (size_t i = 0; i < files->size(); ++i)
        answer.listedFiles.push_back(files->get(static_cast<unsigned>(i)).toString());
    } catch (...) {
      // The entry is still reported first.
      answer.listFailure = std::current_exception();
    }
  }
  return answer;
}

bool isMediaFile(const Poco::JSON::Object& report, DebugSink debug) {
  // The key is checked first because getValue throws when it is absent.
  if (report.has("errorCode") || !report.has("wrapper")) return false;
  debugLine(debug, [] { return std::string("isMediaFile try to get wrapper"); });
  const int32_t wrapper = report.getValue<int32_t>("wrapper");
  debugLine(debug, [&] { return "isMediaFile wrapper is " + std::to_string(wrapper); });
  return wrapper == kWrapperOpAtom || wrapper == kWrapperDpxSequence;
}

}  // namespace vorlan::scanner
