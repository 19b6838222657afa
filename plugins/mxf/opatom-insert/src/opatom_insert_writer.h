#pragma once
// The insert writer of Avid OP-Atom clips: consecutive frames of the clip
// overwritten in place, pictures in the picture file and the routed PCM
// channels in the sound files, the sound one frame late so that the first
// and the last frame of the insert are cross-faded with the clip's own.
// No file changes size or layout.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trv/file_info.h"
#include "trv/filter.h"
#include "trv/logger.h"
#include "trv/glue/chain_filter.h"
#include "vorlan/mxf/undo_journal.h"
#include "vorlan/mxf/file.h"

namespace vorlan::opatom {

class OpAtomReader;

class OpAtomInsertWriter final : public trv::ChainFilter {
 public:
  OpAtomInsertWriter();

  const char* getName() override { return "op atom insert writer"; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  // False (logged) when the path names no clip the writer may edit.
  bool open(const wchar_t* path);

 private:
  ~OpAtomInsertWriter() override;

  static constexpr int32_t kMaxChannels = 64;

  void takeProperty(const TRVProperty& record) override;
  TRVStatus setUp();
  // The bytes of adjacent places of one file, written as one: the frames of
  // an insert follow each other in each file, and the journal and the file
  // take one large range where they would take a small one a frame.
  struct Run {
    mxf::File* file = nullptr;
    uint64_t at = 0;
    std::vector<uint8_t> bytes;
  };
  static constexpr size_t kRunBytes = size_t{1} << 20;
  // Adds the bytes to the file's run, sending the run on first when they do
  // not follow it. Raises mxf::Error.
  void overwrite(mxf::File& file, uint64_t at, const void* bytes, size_t n);
  // Keeps the old bytes of the run's place in the journal, then writes the
  // run. Raises mxf::Error.
  void send(Run& run);
  void sendRuns();
  Run& runOf(mxf::File& file);
  // Puts every file of the clip back as it was before the insert.
  TRVStatus fail(TRVStatus status, const std::string& text);
  bool writePicture(TRVSample* sample);
  bool writeHeldAudio(bool lastFrame);
  bool writeTrackAudio(uint32_t track, const uint8_t* source, uint32_t sourceStride, uint32_t samples,
                       int32_t firstChannel, int32_t channels, uint32_t bytesPerSample, bool lastFrame);
  void log(int32_t level, const std::string& text, const char* function);

  std::unique_ptr<OpAtomReader> clip_;
  std::unique_ptr<mxf::File> picture_;
  std::vector<std::unique_ptr<mxf::File>> sounds_;
  std::unique_ptr<mxf::UndoJournal> journal_;  // declared after the files it writes back
  std::vector<Run> runs_;                       // one for each file, the picture file's first
  std::wstring path_;
  TRVFileInfo* target_ = nullptr;
  TRVSample* held_ = nullptr;
  TRVLogger* logger_ = nullptr;
  std::array<int32_t, kMaxChannels> routes_{};
  std::array<int32_t, kMaxChannels> fades_{};
  std::vector<uint8_t> newAudio_, targetAudio_;
  int32_t insertType_ = 0;
  uint32_t position_ = UINT32_MAX;
  int64_t audioPosition_ = -1;
  bool edge_ = true;
  float crossFade_ = 1.0f;  // milliseconds until the first sample, frames afterwards
  bool refused_ = false;    // a setting no insert can carry out
  bool setUp_ = false;
  bool failed_ = false;     // the insert failed and the clip was put back
  TRVStatus setUpStatus_ = kStatusOk;
};

}  // namespace vorlan::opatom
