// vorlan_iconik_checkin: one local media file checked in to iconik as a new
// asset. Options --name=value; the password may come from the environment
// (VORLAN_OPT_PASSWORD) instead. The API's address is VORLAN_ICONIK_API
// (https only), else iconik's public one. Exits 0 when the check-in ran to
// its end, 4 when a step of it failed, 12 when the login failed, 13 without
// a user name or password, 1 after the help, 78 for a bad command line;
// standard error holds the file path (without a line end) on 0, 4 and 13.
#include <iostream>

#include "iconik_client.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;
using tools::OptionKind;

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "filename", "filename", "file path", true},
    {OptionKind::Value, "username", "username", "iconik username"},
    {OptionKind::Value, "password", "password", "iconik password"},
    {OptionKind::Value, "root", "root", "root directory", true},
    {OptionKind::Value, "filenamePattern", "filenamePattern", "filename pattern", true},
    {OptionKind::Value, "domain", "domain", "domain for login", true},
};

void checkIn(const iconik::IconikService& service, const iconik::IconikSession& login, const std::string& path) {
  const std::string assetId = iconik::createIconikAsset(service, login, path);
  const std::string formatId = iconik::createFormat(service, login, assetId);
  std::string storageId;
  const std::string fileSetId = iconik::createFileSet(service, login, assetId, formatId, path, storageId);
  const iconik::IconikFileRecord record =
      iconik::createFile(service, login, assetId, formatId, fileSetId, path, storageId);
  const std::string location = iconik::startResumableUpload(record);
  iconik::uploadContent(path, location, record);
  iconik::closeFile(service, login, assetId, record);
  iconik::generateKeyframes(service, login, assetId, record);
}

class IconikCheckin final : public tools::OrnCmdApp {
 public:
  IconikCheckin() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    text("root");
    text("filenamePattern");
    if (!has("username") || !has("password")) {
      std::cerr << text("filename") << std::flush;
      logError("Username and password must be specified");
      return kExitCredentialsMissing;
    }
    const iconik::IconikCredentials credentials{text("username"), text("password")};
    iconik::IconikService service;
    try {
      service = iconik::iconikServiceFromEnvironment();
    } catch (const std::exception& error) {
      std::cout << error.what() << std::endl;
      return kExitInvalidCredentials;
    }
    const iconik::IconikSession login = iconik::loginSimple(service, credentials, text("domain"));
    if (!login.valid) return kExitInvalidCredentials;
    const std::string path = text("filename");
    ToolExitCode result = kExitOk;
    try {
      checkIn(service, login, path);
    } catch (const std::exception&) {
      result = kExitFailed;
    }
    std::cerr << path << std::flush;
    return result;
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<IconikCheckin>(argc, argv); }
