#pragma once
// The file info of Avid OP-Atom clips: the clip opened once through the
// clip reader, its picture, sound and time code copied into stored answers,
// and the clip's files for request 107.
#include <cstdint>
#include <string>
#include <vector>

#include "trv/glue/file_info_base.h"

namespace vorlan::opatom {

class OpAtomReader;

class OpAtomFileInfo final : public trv::FileInfoBase {
 public:
  OpAtomFileInfo();

  const char* getName() override { return "trvopatomreader: file info class"; }
  bool open(const wchar_t* path) override;
  TRVStatus getProperty(TRVProperty* record) override;

  // The analysis on a clip already opened (the reader shares its own).
  // False, with why set, when the clip is not one the plug-in reads.
  bool analyse(OpAtomReader& clip, std::string& why);

 private:
  ~OpAtomFileInfo() override = default;

  bool takePicture(OpAtomReader& clip, std::string& why);
  bool takeSound(OpAtomReader& clip, std::string& why);

  std::vector<std::wstring> clipFiles_;
};

}  // namespace vorlan::opatom
