// vorlan_core_loader: loads the media engine once and releases it at once.
// The server runs it at start-up; the engine's plug-in scan and its log
// file show whether the engine beside the tools works; the exit status
// does not (0 in every case; the server does not read it).
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;

class CoreLoader final : public tools::OrnCmdApp {
 public:
  ToolExitCode main(const std::vector<std::string>&) override {
    const tools::SharedCore core = tools::loadSharedCore(engineLogFile());
    return kExitOk;
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<CoreLoader>(argc, argv); }
