#include "vorlan/captions/target_file.h"

#include <unistd.h>

#include <filesystem>

#include "vorlan/common/file_name_limit.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::captions {

bool TargetFile::open(const std::wstring& target) {
  discard();
  target_ = target;
  temporary_ = fromUtf8(partialBeside(pathToUtf8(target.c_str())));
  failed_ = false;
  return file_.create(temporary_.c_str());
}

bool TargetFile::write(std::string_view text) {
  if (!file_.isOpen() || failed_) return false;
  if (!text.empty() && !file_.write(text.data(), static_cast<uint32_t>(text.size()))) failed_ = true;
  return !failed_;
}

bool TargetFile::commit() {
  if (!file_.isOpen()) return false;
  const bool closed = file_.close();
  if (!closed || failed_) {
    discard();
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(pathToUtf8(temporary_.c_str()), pathToUtf8(target_.c_str()), ec);
  if (ec) {
    discard();
    return false;
  }
  temporary_.clear();
  return true;
}

void TargetFile::discard() {
  if (file_.isOpen()) file_.close();
  if (!temporary_.empty()) {
    std::error_code ec;
    std::filesystem::remove(pathToUtf8(temporary_.c_str()), ec);
    temporary_.clear();
  }
}

}  // namespace vorlan::captions
