// vorlan_iconik_checkin: one local media file checked in to iconik as a new
// asset. Options --name=value; the password may come from the environment
// (VORLAN_OPT_PASSWORD) instead. The API's address is VORLAN_ICONIK_API
// (https only), else iconik's public one. Exits 0 when the check-in ran to
// its end, 4 when a step of it failed, 12 when the login failed, 13 without
// a user name or password, 1 after the help, 78 for a bad command line;
// standard error holds the file path (without a line end) on 0, 4 and 13.
// A file that cannot be opened and read as a regular file fails with 4
// before anything is created at iconik.
#include <unistd.h>

#include <iostream>
#include <stdexcept>

#include "iconik_client.h"
#include "vorlan/common/content_state.h"
#include "vorlan/common/regular_file.h"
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

// The file must be one that can be sent before anything is made at iconik:
// a missing or unreadable file, or no regular file, would leave an empty
// asset there.
void expectSendable(const std::string& path) {
  const int descriptor = openRegularFile(path);
  if (descriptor < 0) throw std::runtime_error("cannot open the regular file " + path);
  const bool sized = contentStateOf(descriptor).has_value();
  ::close(descriptor);
  if (!sized) throw std::runtime_error("cannot read the size of " + path);
}

void checkIn(const iconik::IconikService& service, const iconik::IconikSession& login, const std::string& path) {
  expectSendable(path);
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
