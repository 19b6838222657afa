// vorlan_frame_io: one upload to or download from Frame.io. Options with one
// or two dashes; the token may come from the environment (VORLAN_OPT_TOKEN)
// instead. The API's address is VORLAN_FRAMEIO_API (https only), else
// Frame.io's public one. Exit 0 for a complete transfer (or when no mode was
// asked for), 1 with a timestamped final line on standard error otherwise.
// A download writes {"filename"} as one line on standard error (a byte of
// the path that is no UTF-8 as a udc80 to udcff escape) and pauses
// 2 s (VORLAN_FRAMEIO_PAUSE_MS changes the pause for tests).
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "frameio_client.h"
#include "vorlan/dash_options/dash_options.h"
#include "vorlan/dash_options/timestamped_log.h"

namespace {

using vorlan::dash::OptionKind;
using vorlan::dash::OptionRow;
constexpr const char* kPublicApi = "https://api.frame.io";

const OptionRow kOptions[] = {
    {"upload", "upload file", OptionKind::Switch},
    {"download", "download file", OptionKind::Switch},
    {"token", "token for authorization"},
    {"filename", "file to upload"},
    {"folder_asset", "folder asset id"},
    {"team", "team name"},
    {"project_name", "project name"},
    {"file_path", "path inside the project"},
    {"parent_asset", "asset to stack the upload on as its next version"},
    {"asset_id", "asset id to download"},
    {"target_folder", "folder to download to"},
};

std::chrono::milliseconds pause() {
  const char* ms = std::getenv("VORLAN_FRAMEIO_PAUSE_MS");
  return std::chrono::milliseconds(ms ? std::strtol(ms, nullptr, 10) : 2000);
}

int run(const std::vector<std::string>& args) {
  const auto options = vorlan::dash::parseDashOptions(kOptions, args);
  if (options.helpRequested) {
    std::cout << "CLI application to upload and download files (version 1.0.0)\n"
              << vorlan::dash::usageText("vorlan_frame_io", kOptions) << std::flush;
    return 0;
  }
  if (!options.error.empty()) throw std::runtime_error(options.error);
  if (options.text("token").empty()) throw std::runtime_error("Required flag \"token\" not set");
  const char* base = std::getenv("VORLAN_FRAMEIO_API");
  vorlan::frameio::FrameIO client(options.text("token"), base && *base ? base : kPublicApi);
  if (options.on("upload")) {
    client.Upload({options.text("filename"), options.text("folder_asset"), options.text("team"),
                   options.text("project_name"), options.text("file_path"), options.text("parent_asset")});
    return 0;
  }
  if (options.on("download")) {
    std::string written;
    try {
      written = client.Download({options.text("asset_id"), options.text("target_folder")});
    } catch (...) {
      std::this_thread::sleep_for(pause());
      throw;
    }
    // The path is the file's own bytes: the server reads them back whole.
    std::cerr << vorlan::frameio::compactObject({{"filename", written}}, vorlan::StrayBytes::lowSurrogates) << std::endl;
    std::this_thread::sleep_for(pause());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    vorlan::dash::logLine(error.what());
    return 1;
  }
}
