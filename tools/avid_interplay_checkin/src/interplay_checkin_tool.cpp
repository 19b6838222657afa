// vorlan_avid_interplay_checkin: checks one Avid OP-Atom clip into Avid
// Interplay. The engine must see the source as OP-Atom; the clip's AAF,
// named after the source's last element and found inside it (the clip's
// folder), goes to the Assets web service's CheckInAAF. After the engine
// load, every outcome leaves the filename option's value on standard error.
//
// VORLAN_INTERPLAY_WAIT_MS shortens the wait before the call (10 s) and
// VORLAN_INTERPLAY_TRANSFER_TIMEOUT_S the longest wait on a send or receive
// (120 s) for tests.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "check_in.h"
#include "trv/core.h"
#include "trv/file_info.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;
namespace fs = std::filesystem;
using tools::OptionKind;

constexpr int32_t kWrapperMxfOpAtom = 4;

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "filename", "filename", "file path", true},
    {OptionKind::Value, "username", "username", "iconik username"},
    {OptionKind::Value, "password", "password", "iconik password"},
    {OptionKind::Value, "uri", "uri", "avid interplay uri"},
    {OptionKind::Value, "url", "url", "avid interplay url"},
    {OptionKind::Value, "root", "root", "root directory", true},
};

struct ReleaseInfo {
  void operator()(TRVFileInfo* info) const { info->release(); }
};

// The clip's AAF: inside the source, named after its last element cut at
// its last "." ("Show01/" gives "Show01/.aaf", "a.mxf" gives "a.mxf/a.aaf").
std::string aafPath(const std::string& source) {
  const std::string last = fs::path(source).filename().string();
  const size_t dot = last.rfind('.');
  return (fs::path(source) / ((dot == std::string::npos ? last : last.substr(0, dot)) + ".aaf")).string();
}

// A test's shorter value of a limit, or the limit.
template <typename Duration>
Duration limitFromEnvironment(const char* name, Duration fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  char* end = nullptr;
  const long long n = std::strtoll(value, &end, 10);
  return *end == '\0' && n >= 0 ? Duration(n) : fallback;
}

class AvidInterplayCheckin final : public tools::OrnCmdApp {
 public:
  AvidInterplayCheckin() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    text("root");
    const std::string filename = text("filename");
    interplay::CheckInRequest request;
    request.username = text("username");
    request.password = text("password");
    request.interplayUri = text("uri");
    request.url = text("url");

    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    const ToolExitCode code = checkIn(core, filename, request);
    std::cerr << filename << std::flush;
    return code;
  }

 private:
  static ToolExitCode checkIn(const tools::SharedCore& core, const std::string& filename,
                              interplay::CheckInRequest& request) {
    if (!core) return kExitCannotLoadCore;
    std::error_code error;
    const bool exists = fs::exists(filename, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
      throw fs::filesystem_error("exists", filename, error);
    if (!exists) return kExitSourceMissing;
    TRVFileInfo* made = nullptr;
    const TRVStatus status = core->createFileInfo(&made, fromUtf8(filename).c_str());
    const std::unique_ptr<TRVFileInfo, ReleaseInfo> info(made);
    if (status != 0 || !info) return static_cast<ToolExitCode>(kExitEngineErrorBase + (status != 0 ? status : 3));
    if (info->getWrapper() != kWrapperMxfOpAtom) return kExitNotOpAtom;
    request.aafPath = aafPath(filename);
    interplay::CheckInLimits limits;
    limits.wait = limitFromEnvironment("VORLAN_INTERPLAY_WAIT_MS", limits.wait);
    limits.transfer = limitFromEnvironment("VORLAN_INTERPLAY_TRANSFER_TIMEOUT_S", limits.transfer);
    return interplay::checkInAAF(request, limits) ? kExitOk : kExitCheckInFailed;
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<AvidInterplayCheckin>(argc, argv); }
