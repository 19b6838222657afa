// The MOV metadata editor: takes the new metadata of a QuickTime or MP4 file
// as property records and, on the first sample, rewrites the file's movie
// box in place without moving or rewriting any media data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "edit_settings.h"
#include "trv/file_info.h"
#include "trv/glue/chain_filter.h"
#include "trv/glue/file_reader.h"
#include "trv/glue/file_writer.h"
#include "trv/logger.h"

namespace vorlan {
class JournaledFile;
}

namespace vorlan::moveditor {

class Placement;
struct FileLayout;
struct TimecodeTrack;

class MovMetadataEditor final : public trv::ChainFilter {
 public:
  MovMetadataEditor();
  const char* getName() override { return "mov metadata editor"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  // Opens the file for reading and for update; false when either fails.
  bool open(const wchar_t* path);

 protected:
  ~MovMetadataEditor() override;
  void takeProperty(const TRVProperty& record) override;

 private:
  TRVStatus complete();
  // The track to add when the file is to have one and has none; false when
  // it cannot be built.
  bool prepareTimecodeTrack(Placement& placement, uint32_t trackId, uint32_t movieTimeScale, TimecodeTrack* track);
  TRVStatus spaceCheck();
  // Whether the crop can be applied to the file as it stands (true without one).
  bool cropFits();
  TRVStatus applyCrop(JournaledFile& out);
  // The edit's writes, once the room is claimed; on a failure the caller
  // puts the file back.
  TRVStatus rewrite(JournaledFile& out, const FileLayout& layout, Placement& placement, uint64_t mediaEnd,
                    uint64_t at, const std::vector<uint8_t>& moov, const TimecodeTrack& timecode);
  // Puts the file back after a failed edit, and logs when it cannot be.
  void putBack(JournaledFile& out);
  bool hasVideo() const;
  void takeVideoProperty(const TRVProperty& record);
  void takeMetadataItem(const TRVProperty& record);
  void log(const std::string& text);

  std::wstring path_;
  trv::FileReader reader_;
  trv::FileWriter writer_;
  TRVFileInfo* info_ = nullptr;
  TRVLogger* logger_ = nullptr;
  EditSettings settings_;
  bool edited_ = false;
  // Whether the file is to have a time-code track, and the first frame's
  // time code of one that the edit adds.
  bool timecodeTrack_ = false;
  uint32_t timecodeStart_ = 0;
  bool dropFrame_ = false;
  // Whether the job rewrites the time code of every frame after the edit
  // (a restripe behind this editor in the chain).
  bool restripe_ = false;
  // A new frame rate asked for (0/0: the file's own).
  uint32_t rateNumerator_ = 0, rateDenominator_ = 0;
  std::vector<int32_t> trackOrder_;
  // The shown frames kept by a crop, both included.
  bool cropEnabled_ = false;
  uint32_t cropStart_ = 0, cropEnd_ = 0;
};

}  // namespace vorlan::moveditor
