// The MOV insert writer: overwrites consecutive frames of an existing
// QuickTime or MP4 file in place with new pictures and routed PCM channels,
// never changing the file's size or layout; "c708" caption samples are
// re-packed within their chunks, and the pairs of a captions-only insert
// into a "c608" track are put in place of the old ones when it ends. A
// frame's audio is written one call late
// so that the insert's last frame is known. The old bytes of every place
// the insert's pictures, sound and "c708" samples overwrite are kept in an
// undo journal until the insert is complete: an insert that fails puts
// them all back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "c608_inserter.h"
#include "chunk_repacker.h"
#include "trv/file_info.h"
#include "trv/glue/chain_filter.h"
#include "trv/glue/file_reader.h"
#include "trv/logger.h"
#include "trv/sample.h"
#include "vorlan/mp4/cached_reader.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_track.h"
#include "vorlan/common/journaled_file.h"

namespace vorlan::movinsert {

class MovInsertWriter final : public trv::ChainFilter {
 public:
  static constexpr int32_t kMaxChannels = 64;
  static constexpr uint32_t kMaxSamplesPerFrame = 2002;

  MovInsertWriter();
  const char* getName() override { return "Mov insert writer"; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  void setPath(const wchar_t* path) { path_ = path; }

 protected:
  ~MovInsertWriter() override;
  void takeProperty(const TRVProperty& record) override;

 private:
  bool open();
  // The target's video track (logged when there is none).
  vorlan::mp4::MP4Track* videoTrack();
  // Whether the video track shows its sample n as frame n (logged when not).
  bool picturesPlaceable();
  bool writeVideo(TRVSample& sample);
  bool insideFile(uint64_t offset, uint64_t length) const;
  // Keeps what the bytes replace in the journal and writes them at offset;
  // false (logged) when they could not all be written.
  bool overwrite(uint64_t offset, const uint8_t* bytes, uint32_t size);
  // Puts back every byte the insert wrote; false (logged) when not all of
  // them could go back.
  bool putBack();
  // Sample frames per channel of a frame's interleaved audio.
  uint32_t samplesPerChannel(TRVDataSample* audio) const;
  // Of samples sound frames from start on, those that lie before target
  // frame frame (the end of the last frame the insert has come to).
  uint32_t samplesBefore(uint64_t start, uint32_t samples, int64_t frame) const;
  // Whether every target track a channel is routed to holds samples frames
  // from start on (logged when not).
  bool soundFits(uint64_t start, uint32_t samples);
  // Writes the held frame's audio; false when a read or write failed.
  bool writeHeldAudio(bool first);
  // Reads bytes of a track's PCM from sample frame s on into out.
  bool readTrackAudio(vorlan::mp4::MP4Track& track, uint64_t s, uint32_t frameBytes, uint32_t bytes, uint8_t* out);
  bool writeTrackAudio(int32_t track, int32_t firstChannel, int32_t channels, uint32_t samples, bool first,
                       uint32_t fade);
  // The picture in place of a long-GOP target's next one.
  bool writeLongGopPicture(TRVSample& sample);
  // The last re-packed pictures, unless the frame after them needs a
  // replaced one.
  bool finishPictures();
  // The frame's caption packet as the target's next "c708" sample.
  bool writeCaptions(TRVSample& sample);
  // The frame's CEA-608 pairs, kept for the "c608" track until the end.
  bool gatherC608(TRVSample& sample);
  // The gathered pairs written into the "c608" track; false when they were
  // refused or failed to be written.
  bool finishC608(int32_t status);
  // Ends the insert with a failure: nothing more is written, and the end of
  // the stream reports a write error.
  TRVStatus fail();
  void log(int32_t level, const std::string& text);

  std::wstring path_;
  trv::FileReader reader_;
  std::unique_ptr<vorlan::mp4::CachedReader> cache_;
  std::unique_ptr<vorlan::mp4::MP4File> file_;
  // Every write of the insert, kept first. Declared before the repackers,
  // which write and put back bytes through it.
  std::unique_ptr<vorlan::JournaledFile> target_;
  TRVFileInfo* info_ = nullptr;
  TRVLogger* logger_ = nullptr;
  TRVSample* held_ = nullptr;
  std::unique_ptr<ChunkRepacker> pictures_, captions_;
  std::unique_ptr<C608Inserter> c608_;
  std::array<int32_t, kMaxChannels> routes_;
  std::array<int32_t, kMaxChannels> fades_{};
  std::vector<uint8_t> newAudio_, keep_, fade_;
  float crossFade_ = 1.0f;  // milliseconds until the open, frames after it
  bool edge_ = true;        // the next audio frame written is the insert's first or last
  int32_t insertType_ = 0;
  uint32_t position_ = UINT32_MAX;
  uint64_t audioPosition_ = 0;
  bool openPending_ = true;
  bool toldNotInitialized_ = false;
  bool failed_ = false;
  bool picturesPlaced_ = false;  // the video track's frames are checked
  int8_t carriesSound_ = -1;     // whether the frames of a sound insert have sound; -1 before the first
  std::vector<uint8_t> pictureConfig_;  // the H.264 record of re-coded pictures (property 65)  // a frame failed: the insert writes nothing more
};

}  // namespace vorlan::movinsert
