#pragma once
// What the editing tools (rewrap, trim, restripe) share around their one
// engine job: engine objects held until released, and the target that an
// "override" replaces only once the new one is complete.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "trv/core.h"
#include "trv/file_info.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/common/tool_exit_code.h"
#include "vorlan/tools/job_callback.h"

namespace vorlan::tools {

template <typename T>
struct EngineReleaser {
  void operator()(T* object) const {
    if (object) object->release();
  }
};
template <typename T>
using EngineHeld = std::unique_ptr<T, EngineReleaser<T>>;

// Whether the engine writes a target of this wrapper kind as one file under
// a temporary name and renames it over the target once the job succeeds: an
// existing target then stays where it is until it is replaced, also when the
// tool is killed on the way.
bool replacedInOneStep(int32_t wrapperKind);

// An existing target moved aside under a name of its own while the job runs:
// put back when the job fails, removed once keep() says the new one is good.
// A target the engine replaces in one step is left in place. Where there was
// none, what a failed job left under the name is removed.
class ReplacedTarget {
 public:
  // Moves `target` aside when it exists and the engine does not replace it
  // in one step; throws when that fails. `source` is the job's source: when
  // it is the target itself or lies inside it (a sequence cut into its own
  // folder), the job reads it where it was moved, named by source().
  ReplacedTarget(std::string target, int32_t wrapperKind, const std::string& source = {});
  ~ReplacedTarget();
  ReplacedTarget(const ReplacedTarget&) = delete;
  ReplacedTarget& operator=(const ReplacedTarget&) = delete;
  void keepNew();
  // Where the job reads its source now: the given source, or its place in
  // the target set aside.
  const std::string& source() const { return source_; }

 private:
  std::string target_;
  std::string aside_;
  std::string source_;
  bool madeByTheJob_ = false;
  bool kept_ = false;
};

// Whether an existing target stops a job that may not replace it (no
// "override"). A target that an earlier run moved aside and could not put
// back, because it was killed on the way, is put back first (what that run
// left under the name is its unfinished output and goes), so that the older
// target is never lost nor replaced without "override".
bool targetInTheWay(const std::string& target, bool override);

// The text of a path's folder: the path without its last element ("" for a
// bare name).
std::string folderOf(const std::string& path);

}  // namespace vorlan::tools

namespace vorlan::tools {

// The target folder that mirrors the source's place below a root: the target
// directory, followed by the source folder's path below the root when the
// root is a proper leading part of it (compared by path components, after
// "." and ".." are resolved); the target directory alone otherwise. An
// empty target directory stands for the working folder (".").
std::string mirroredFolder(const std::string& targetDirectory, const std::string& sourceFolder,
                           const std::string& root);

}  // namespace vorlan::tools

namespace vorlan::tools {

// The engine's description of the source; when it has none, the source path
// is written to standard error and `failure` holds 5000 + the status.
inline EngineHeld<TRVFileInfo> describeSource(TRVCore& core, const std::string& source,
                                              std::optional<ToolExitCode>& failure) {
  TRVFileInfo* made = nullptr;
  const TRVStatus status = core.createFileInfo(&made, fromUtf8(source).c_str());
  EngineHeld<TRVFileInfo> info(made);
  if (!info) {
    std::cerr << source << std::flush;
    failure = kExitEngineErrorBase + static_cast<ToolExitCode>(status);
  }
  return info;
}

// Starts a job that is set up, waits for its end, writes the target path to
// standard error and keeps the new target when the job succeeded.
template <typename Job>
ToolExitCode runToTarget(Job& job, JobCompletion& completion, const std::string& target, ReplacedTarget& previous) {
  completion.reset();
  job.start();
  const ToolExitCode result = completion.wait();
  std::cerr << target << std::flush;
  if (result == kExitOk) previous.keepNew();
  return result;
}

// Starts an insert job and waits for its end. A start the job refuses (a
// range past the frames its reader can number, for one) runs nothing and
// never ends through the callback: its status is the result then, where
// waiting for the end would wait for ever.
template <typename Job>
ToolExitCode startAndWait(Job& job, JobCompletion& completion) {
  completion.reset();
  if (const TRVStatus refused = job.start(); refused != kStatusOk)
    return kExitEngineErrorBase + static_cast<ToolExitCode>(refused);
  return completion.wait();
}

}  // namespace vorlan::tools
