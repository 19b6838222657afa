// vorlan_s3_upload: one local file as one object of an S3 (or S3-compatible)
// bucket. Options with one or two dashes; secrets may come from the
// environment instead of the command line. Exit 0 with the ETag line on
// standard output; 1 with one log line on standard error for every failure;
// 2 for a command line it cannot use; 0 after the usage list on request.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "object_key.h"
#include "s3_upload.h"
#include "vorlan/dash_options/dash_options.h"
#include "vorlan/common/log_text.h"
#include "vorlan/dash_options/timestamped_log.h"

namespace {

using vorlan::dash::logLine;
using vorlan::dash::OptionRow;

const OptionRow kOptions[] = {
    {"key_id", "YOUR_ACCESS_KEY_ID"},
    {"secret_key", "YOUR_SECRET_ACCESS_KEY"},
    {"region", "bucket location"},
    {"bucket", "bucket name"},
    {"root", "root directory"},
    {"source", "source directory"},
    {"filenamePattern", "set filename pattern"},
    {"uri", "optional. uri"},
};

vorlan::s3::Timeouts timeouts() {
  vorlan::s3::Timeouts limits;
  // A test seam: the idle limit in milliseconds.
  if (const char* idle = std::getenv("VORLAN_TRANSFER_IDLE_TIMEOUT_MS")) {
    limits.idle = std::chrono::milliseconds(std::strtol(idle, nullptr, 10));
    limits.connect = limits.idle;
  }
  return limits;
}

int run(const std::vector<std::string>& args) {
  const auto options = vorlan::dash::parseDashOptions(kOptions, args);
  if (options.helpRequested) {
    std::cout << vorlan::dash::usageText("vorlan_s3_upload", kOptions) << std::flush;
    return 0;
  }
  if (!options.error.empty()) {
    std::cerr << options.error << '\n' << vorlan::dash::usageText("vorlan_s3_upload", kOptions) << std::flush;
    return 2;
  }
  const std::string keyId = options.text("key_id"), secret = options.text("secret_key"),
                    region = options.text("region"), bucket = options.text("bucket");
  if (keyId.empty() || secret.empty() || region.empty() || bucket.empty()) {
    logLine("invalid arguments called");
    return 1;
  }
  // The key id and region go into the Authorization header line as they are.
  if (vorlan::hasControlCharacters(keyId) || vorlan::hasControlCharacters(region)) {
    logLine("the key id or region holds a control character");
    return 1;
  }
  const std::string source = options.text("source"), root = options.text("root");
  const auto key = vorlan::s3::objectKey(source, root);
  if (!key) {
    logLine("the source " + source + " does not lie below the root " + root);
    return 1;
  }
  vorlan::s3::S3Endpoint endpoint;
  try {
    endpoint = vorlan::s3::s3Endpoint(region, bucket, options.text("uri"));
  } catch (const std::exception& error) {
    logLine(error.what());
    return 1;
  }
  const vorlan::s3::SigningKeys keys{keyId, secret, region};
  const vorlan::s3::Timeouts limits = timeouts();
  const auto result = vorlan::s3::uploadFile(source, *key, [&] {
    return std::make_unique<vorlan::s3::S3Client>(endpoint, keys, limits);
  });
  if (!result.ok) {
    logLine(result.error);
    return 1;
  }
  std::printf("File uploaded successfully. ETag: %s\n", result.etag.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    logLine(error.what());
    return 1;
  }
}
