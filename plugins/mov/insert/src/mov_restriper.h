// The MOV restriper: rewrites the frame counts of a QuickTime or MP4 file's
// time-code track in place, one frame per sample, and at the end of the
// stream sets the drop-frame flag of the track's sample description.
// Before the first write, the old bytes of every place it may write (each
// sample's count, in as few ranges as the samples allow, and the flags
// byte) go to an undo journal: a run that fails or is stopped part way puts
// the file back as it was, and the journal's reaper does so when the
// process is killed. The counts themselves go through a buffered writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "trv/file_info.h"
#include "trv/glue/chain_filter.h"
#include "trv/glue/file_reader.h"
#include "trv/glue/file_writer.h"
#include "trv/logger.h"
#include "vorlan/common/journaled_file.h"
#include "vorlan/mp4/cached_reader.h"
#include "vorlan/mp4/mp4_file.h"

namespace vorlan::movinsert {

class MovRestriper final : public trv::ChainFilter {
 public:
  MovRestriper();
  const char* getName() override { return "Mov restriper"; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  void setPath(const wchar_t* path) { path_ = path; }

 protected:
  ~MovRestriper() override;
  void takeProperty(const TRVProperty& record) override;

 private:
  // The time-code track of the file, opened at the first sample.
  struct TimecodeTrack {
    vorlan::mp4::MP4Track* track = nullptr;
    uint64_t frameTicks = 0;   // one video frame in the track's media time scale
    uint32_t multiple = 1;     // video frames a value of a slower track lasts
    uint32_t divisor = 1;      // values of a faster track a video frame lasts
    uint64_t mediaEnd = 0;     // media time after its last sample
    uint32_t samples = 0;
    // The last sample has no duration (ffmpeg's fragmented movies): it
    // holds the count of every frame from its start on.
    bool lastRunsOn = false;
    // The media frame of the movie's first frame, in video frames, as the
    // edit list shows the time code: its first shown media, less a
    // delaying empty edit.
    int64_t firstFrame = 0;
    uint32_t lastWritten = 0;  // the sample last given a count
  };

  TRVStatus open();
  TRVStatus findTrack();
  TRVStatus rewrite(int32_t frame, uint32_t timecode);
  // Keeps the old bytes of every sample's count and of the flags byte in
  // the journal; false (logged) when they cannot all be kept.
  bool keepOldBytes(uint32_t samples);
  bool writeDropFlag();
  // Puts back every byte written (logged when it cannot), the journal goes.
  void putBack();
  void log(const std::string& text, const char* function = "MovRestriper::process");

  std::wstring path_;
  trv::FileReader reader_;
  trv::FileWriter writer_;
  // The undo journal of the edit, from the file's opening to its end.
  std::unique_ptr<vorlan::JournaledFile> journal_;
  std::unique_ptr<vorlan::mp4::CachedReader> cache_;
  std::unique_ptr<vorlan::mp4::MP4File> file_;
  TRVFileInfo* info_ = nullptr;
  TRVLogger* logger_ = nullptr;
  TimecodeTrack tc_;
  int32_t dropFlag_ = -1;
  int32_t rate_ = 0;  // of the new time code, from property 9
  uint64_t nextOffset_ = 0;  // where the writer stands after the last sample
  uint64_t fileSize_ = 0;    // as opened: no sample table may lead past it
  bool skip_ = false;
  bool openPending_ = true;
  bool failed_ = false;  // a write failed: the run ends put back
};

}  // namespace vorlan::movinsert
