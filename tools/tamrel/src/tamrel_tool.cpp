// vorlan_tamrel: one media file handed to the Tamrel QC server for automatic
// quality control. The tool describes the file's time code and rate, creates
// a QC job for it from a template, starts it, polls until the analysis is
// complete and exits with 0 when no event was counted, 19 when some were.
// Standard error ends with the source path on every verdict.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "edit_job_support.h"
#include "qc_timecodes.h"
#include "tamrel_client.h"
#include "trv/core.h"
#include "trv/file_info.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;
using tools::OptionKind;

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "source", "s", "source file path", true},
    {OptionKind::Value, "username", "username", "username", true},
    {OptionKind::Value, "password", "password", "password", true},
    {OptionKind::Value, "host", "host", "host", true},
    {OptionKind::Value, "port", "port", "port", true},
    {OptionKind::Value, "template", "template", "template", true},
};

class TamrelApp final : public tools::OrnCmdApp {
 public:
  TamrelApp() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    try {
      return check();
    } catch (const std::exception& e) {
      std::cout << e.what() << std::endl;
      return kExitFailed;
    }
  }

 private:
  ToolExitCode check() {
    const std::string source = text("source");
    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    if (!core) return kExitCannotLoadCore;
    std::optional<ToolExitCode> failure;
    const tools::EngineHeld<TRVFileInfo> info = tools::describeSource(*core, source, failure);
    if (!info) return *failure;

    // A number past 16 bits names no port: its low bits would reach another.
    const int32_t port = integer("port");
    if (port < 1 || port > 65535) {
      std::cout << "--port=" << port << " names no port" << std::endl;
      return kExitSoftware;
    }
    qc::TamrelClient client(text("host"), static_cast<uint16_t>(port));
    client.setUser(text("username"));
    client.setPassword(text("password"));
    const int32_t templateId = integer("template");
    const qc::TamrelFileEntry entry = qc::fileEntryOf(source, qc::mediaTimingOf(*info));

    const int32_t jobId = client.createJob(source, entry, templateId);
    if (jobId == 0) return verdict(source, kExitTamrelCreateJob);
    if (!client.resumeJob(jobId)) return verdict(source, kExitTamrelResumeJob);
    const bool passed = client.waitForJob(jobId, 0);
    return verdict(source, passed ? kExitOk : kExitTamrelWaitJob);
  }

  static ToolExitCode verdict(const std::string& source, ToolExitCode code) {
    std::cerr << source << std::flush;
    return code;
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<TamrelApp>(argc, argv); }
