#pragma once
// What the three DPP tools share around the engine: the existence test of
// their input paths, a temporary name beside a file that is put in place by
// renaming, and the engine's DPP editor of one file up to its commit.
#include <memory>
#include <string>

#include "trv/core.h"
#include "trv/dpp.h"
#include "vorlan/common/part_watch.h"
#include "vorlan/common/tool_exit_code.h"
#include "vorlan/tools/job_callback.h"

namespace vorlan::dpp {

// Whether a file or folder is at the path. Absent names (no such entry, a
// file where a folder should be, a name too long) give false; any other
// failure of the file system throws std::filesystem::filesystem_error.
bool pathExists(const std::string& path);

// Writes the path to standard error (no line end), the result channel of
// the DPP tools, and gives the code back.
ToolExitCode failWithPath(ToolExitCode code, const std::string& path);

// A name in the same folder as `path` that no other run uses:
// "<folder>/.<name>.<pid>.part".
std::string temporaryNameBeside(const std::string& path);

// A file written under a temporary name beside its final path: removed
// unless commit() renamed it into place, by the partial reaper too should
// the process die first (a stopped job's SIGKILL), so that no cut-short
// file stays beside the target for a watch folder to take up.
class ReplacingFile {
 public:
  explicit ReplacingFile(std::string path);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // The temporary file was made (afresh: never a link planted at its
  // name); nothing may be written under the name otherwise.
  bool made() const { return made_; }
  const std::string& temporaryPath() const { return temporary_; }
  // Renames the temporary file over the final path; false when that fails.
  bool commit();

 private:
  std::string path_;
  std::string temporary_;
  PartWatch watch_;  // started before the file is made, ended after it is gone
  bool made_ = false;
  bool committed_ = false;
};

// The engine's DPP editor of one file, whose commit ends through the tool's
// Callback.
class DppEditSession {
 public:
  DppEditSession() = default;
  ~DppEditSession();
  DppEditSession(const DppEditSession&) = delete;
  DppEditSession& operator=(const DppEditSession&) = delete;

  // Asks the engine for the editor of the file; the engine's status (0 when
  // an editor was made, 11 when the engine answered 0 without one).
  TRVStatus open(TRVCore& core, const std::string& path, int32_t startTimecode);
  TRVDPPInfoEditor& editor() { return *editor_; }
  // Commits and waits without a time limit for the engine's report: 0, or
  // 5000 + the engine's final status.
  ToolExitCode commit();

 private:
  tools::JobCompletion completion_;
  TRVDPPInfoEditor* editor_ = nullptr;
};

}  // namespace vorlan::dpp
