#include "vorlan/dpp/dpp_tool_support.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "trv/status.h"
#include "vorlan/common/file_name_limit.h"
#include "vorlan/common/fresh_file.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::dpp {

namespace fs = std::filesystem;

bool pathExists(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory &&
      error != std::errc::filename_too_long)
    throw fs::filesystem_error("cannot test the path", path, error);
  // A name that is too long leaves the status at none, which exists() also reports as absent.
  return fs::exists(status);
}

ToolExitCode failWithPath(ToolExitCode code, const std::string& path) {
  std::cerr << path << std::flush;
  return code;
}

std::string temporaryNameBeside(const std::string& path) {
  const fs::path p(path);
  // A long name is cut so that the hidden one still fits beside it.
  const fs::path name = nameAround(".", p.filename().string(), "." + std::to_string(::getpid()) + ".part");
  return (p.parent_path() / name).string();
}

ReplacingFile::ReplacingFile(std::string path)
    : path_(std::move(path)), temporary_(temporaryNameBeside(path_)), watch_(temporary_) {
  // Made here, afresh: whatever stood at the foreseeable name (a link to
  // another file) is taken away, and every later open of the name opens
  // this process's own file.
  const int made = createFreshFile(temporary_);
  made_ = made >= 0;
  if (made_) ::close(made);
}

ReplacingFile::~ReplacingFile() {
  if (committed_) return;
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

bool ReplacingFile::commit() {
  std::error_code error;
  fs::rename(temporary_, path_, error);
  committed_ = !error;
  return committed_;
}

DppEditSession::~DppEditSession() {
  if (editor_ != nullptr) editor_->release();
}

TRVStatus DppEditSession::open(TRVCore& core, const std::string& path, int32_t startTimecode) {
  TRVDPPInfoEditor* made = nullptr;
  const TRVStatus status = core.getDPPEditor(&made, completion_.callback(), fromUtf8(path).c_str(), startTimecode);
  // An editor pointer that comes with a failure is not the tool's to use.
  if (status != kStatusOk) return status;
  editor_ = made;
  return editor_ == nullptr ? kStatusNotInitialized : kStatusOk;
}

ToolExitCode DppEditSession::commit() {
  completion_.reset();
  editor_->commit();
  return completion_.wait();
}

}  // namespace vorlan::dpp
