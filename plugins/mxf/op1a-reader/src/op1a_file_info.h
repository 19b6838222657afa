#pragma once
// The file info of MXF OP1a files: one analysis at open through the reading
// core, then stored answers.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "essence_classification.h"
#include "trv/glue/file_info_base.h"

namespace vorlan::op1a {

class Op1aReader;
class DPPInfo;

class Op1aFileInfo final : public trv::FileInfoBase {
 public:
  Op1aFileInfo();

  const char* getName() override { return "trvop1areader: file info class"; }
  bool open(const wchar_t* path) override;
  const char* getStreamName(int32_t type, int32_t index) override;
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus getDPPInfo(TRVDPPInfo** out) override;
  // Answers that may need the whole index (the layout code, the quality
  // of AVC-Intra told by its frame size): read when first asked.
  int32_t getQuality() override;
  int32_t getBitrate() override;

  // The analysis itself, on a core already opened (the reader shares its
  // own). A core whose index is put off leaves the answers that need it to
  // a core of the file info's own, opened when one of them is asked.
  bool analyse(Op1aReader& core);

  // Whether every sound track has the bits per sample the file answers:
  // the interleaved sound is read at that one width.
  bool soundTracksShareTheirWidth() const { return soundWidthsAgree_; }

 private:
  ~Op1aFileInfo() override;

  struct Track {
    int32_t channels = 0;
    int32_t kind = -1;
    int32_t firstChannel = 0;
    uint32_t id = 0;
    std::string name;
    std::string language;
  };

  bool soundWidthsAgree_ = true;

  void takePicture(Op1aReader& core);
  void takeSound(Op1aReader& core);
  void takeTimecode(Op1aReader& core);
  void settleClass();

  // The essence class while its indexed part is still to be settled.
  EssenceClass class_;
  bool classPending_ = false;
  std::filesystem::path path_;
  std::once_flag classSettled_;

  std::vector<Track> tracks_;
  DPPInfo* dppInfo_ = nullptr;
  std::set<std::array<uint8_t, 16>> soundfieldGroups_;
};

}  // namespace vorlan::op1a
