// vorlan_hash_sum: the MD5 digest of the source on standard error (32
// lowercase hexadecimal characters, nothing else) and in the sidecar
// "<folder>/<base name>.md5".
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "md5_file.h"
#include "vorlan/common/file_name_limit.h"
#include "vorlan/common/fresh_file.h"
#include "vorlan/common/part_watch.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;
namespace fs = std::filesystem;

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {tools::OptionKind::Value, "source", "s", "source file path", true},
};

// The source's folder and file name up to its last "." (a leading "." is
// part of the name), then ".md5".
fs::path sidecarPath(const fs::path& source) {
  const std::string name = source.filename().string();
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return source.parent_path() / (base + ".md5");
}

// The sidecar is written whole under a hidden name of its own and renamed
// into place; one that cannot be written is left out without a word. The
// hidden file goes with the tool should it die first (a stopped job's
// SIGKILL): no cut-short file stays beside the source for a folder watch
// or scan to take up.
void writeSidecar(const fs::path& sidecar, const std::string& digest) {
  const fs::path part =
      sidecar.parent_path() / nameAround(".", sidecar.filename().string(), ".part-" + std::to_string(::getpid()));
  const PartWatch watch(part);
  {
    // Made afresh: a link planted at the foreseeable name is taken away, not
    // written through. The close is the last chance for a write error (a
    // full disk or quota on a network share): a sidecar short of its digest
    // is not put in place. The digest is on the disk before the rename, so
    // that a crash right after it leaves no empty sidecar under the name.
    const int out = vorlan::createFreshFile(part.string());
    if (out < 0) return;
    const bool written =
        ::write(out, digest.data(), digest.size()) == static_cast<ssize_t>(digest.size()) && ::fsync(out) == 0;
    if (::close(out) != 0 || !written) {
      std::error_code ignored;
      fs::remove(part, ignored);
      return;
    }
  }
  std::error_code error;
  fs::rename(part, sidecar, error);
  if (error) fs::remove(part, error);
}

class HashSumApp final : public tools::OrnCmdApp {
 public:
  HashSumApp() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    const fs::path source = text("source");
    std::error_code error;
    const bool exists = fs::exists(source, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
      throw fs::filesystem_error("exists", source, error);
    if (!exists) return kExitSourceMissing;
    // A source that cannot be read to its end has no digest: a failure,
    // never an empty or partial answer.
    const auto digest = hashsum::md5OfFile(source);
    if (!digest) return kExitFailed;
    std::cerr << *digest << std::flush;
    const fs::path sidecar = sidecarPath(source);
    // A source that is itself an ".md5" file is never overwritten by its sidecar.
    if (!fs::equivalent(sidecar, source, error)) writeSidecar(sidecar, *digest);
    // Standard error is where the hash job takes the digest from: a digest
    // that did not get there is no result.
    return std::cerr ? kExitOk : kExitFailed;
  }
};

}  // namespace

int main(int argc, char** argv) { return tools::runTool<HashSumApp>(argc, argv); }
