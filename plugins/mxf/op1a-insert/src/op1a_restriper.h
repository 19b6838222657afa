// The OP1a restriper: rewrites an OP1a file's time code in place. The first
// frame sets the start time code and drop-frame flag of the header
// metadata's time-code components; each frame then writes its SMPTE 12M
// time code into the next system metadata pack of the content packages (4
// bytes each). A restripe entry renames the clip and renews its UMIDs. The
// file never changes size, and header metadata that would not fit is never
// written. A time code that cannot be written into a pack puts back the
// header metadata and the packs written before it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/in_place_header.h"
#include "klv_walk.h"

namespace vorlan::op1ainsert {

// Bytes 41 to 44 of a system metadata pack value for a frame count.
struct Smpte12m {
  uint8_t bytes[4];
};
Smpte12m smpte12m(int64_t frames, int32_t rate, bool drop);

// Sets the start time code and drop flag of every time-code component of
// the file's header metadata; 0, 14 when it would not fit, 18 on an error.
TRVStatus rewriteHeaderTimecode(const std::filesystem::path& path, int64_t start, bool drop);
// Renames the material package, gives it and the file packages new UMIDs
// and, when updateIdentification, adds or refreshes this system's
// Identification; 0, 14 or 18 as above.
TRVStatus applyClipName(const std::filesystem::path& path, const std::string& name, bool updateIdentification);
// The drop flag of the file's first time-code component (false without one).
bool fileDropFlag(const std::filesystem::path& path);

class Op1aRestriper final : public trv::ChainFilter {
 public:
  Op1aRestriper();
  const char* getName() override { return "op1a restriper"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  void setPath(const wchar_t* path) { path_ = std::filesystem::path(pathToUtf8(path)); }

 protected:
  ~Op1aRestriper() override;
  void takeProperty(const TRVProperty& record) override;

 private:
  // process for a frame whose time code is written.
  __attribute__((noinline)) TRVStatus restripe(TRVSample* sample);
  TRVStatus start(int64_t timecode);
  // Writes the time code into the next system metadata pack (nothing once
  // the file has no more); 18 when the write fails.
  TRVStatus writeNextPack(int64_t timecode);
  // The packs written and the header metadata as they were; false when
  // not every byte could be put back.
  bool putBack();
  void log(const std::string& text);

  std::filesystem::path path_;
  std::unique_ptr<mxf::InPlaceHeader> header_;  // its time code written, kept to be put back
  std::unique_ptr<KlvWalk> file_;
  // Each pack's time code as it was, in the order written.
  struct OldPack {
    uint64_t at;
    Smpte12m old;
  };
  std::vector<OldPack> written_;
  TRVLogger* logger_ = nullptr;
  int32_t dropFlag_ = -1;
  int32_t rate_ = 0;
  bool drop_ = false;
  bool disabled_ = false;
  bool firstPending_ = true;
  bool packsEnded_ = false;
  bool failed_ = false;  // a pack could not be written: the file was put back
  uint64_t scan_ = 0;  // where the search for the next pack goes on
};

}  // namespace vorlan::op1ainsert
