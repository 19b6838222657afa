#pragma once
// A writer's target: written under a temporary name in the target's folder
// and renamed over the target only when the whole file was written, so a
// failed or stopped run leaves nothing under the target name.
#include <string>

#include "trv/glue/file_writer.h"

namespace vorlan::captions {

class TargetFile {
 public:
  ~TargetFile() { discard(); }

  // Opens the temporary file (truncating one left by this process).
  bool open(const std::wstring& target);
  bool isOpen() const { return file_.isOpen(); }
  // False once any write has failed.
  bool write(std::string_view text);
  // Closes the file and puts it in place; false (and nothing in place) when
  // a write, the close or the rename failed.
  bool commit();
  // Closes and removes the temporary file.
  void discard();

 private:
  trv::FileWriter file_;
  std::wstring target_, temporary_;
  bool failed_ = false;
};

}  // namespace vorlan::captions
