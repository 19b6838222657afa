#pragma once
// The end of a chain that writes a QuickTime or MP4 movie: the moov first,
// with room reserved for the sample tables and rewritten every 128 frames,
// so that the growing file is a playable movie. The file grows under a
// temporary name beside the target and takes the target's name when it is
// complete; a write failure leaves the target as it was.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trv/glue/chain_filter.h"
#include "trv/glue/file_writer.h"
#include "trv/glue/source_range.h"
#include "trv/logger.h"
#include "trv/sample.h"
#include "vorlan/movbox/moov.h"
#include "vorlan/movbox/writers.h"
#include "lead_in_spool.h"
#include "writer_settings.h"

namespace vorlan::movwriter {

class MovWriter final : public trv::ChainFilter {
 public:
  MovWriter();

  void setPath(const wchar_t* path) { path_ = path; }
  const char* getName() override { return "marloway mov writer"; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;
  // The file being written (the target's name once it is complete).
  std::wstring partialPath() const;

 private:
  ~MovWriter() override;
  void takeProperty(const TRVProperty& record) override;

  TRVStatus processSample(TRVSample* sample);
  TRVStatus setUp(TRVSample* sample);
  bool addVideoTrack(uint32_t firstFrameSize);
  // firstSound: the sound of the first frame written, whose coded units
  // tell where each coded track's edit starts.
  bool addAudioTracks(TRVDataSample* firstSound);
  bool addTimecodeTrack();
  bool addCaptionTrack();
  movbox::TrakInfo commonTrakInfo() const;
  movbox::TrakInfo videoTrakInfo() const;
  TRVStatus writeVideo(TRVSample* sample);
  TRVStatus writeAudio(TRVSample* sample);
  // Hands `rounds` whole sample frames (every PCM track's channels side by
  // side) to their tracks.
  TRVStatus writePcmFrames(const uint8_t* data, uint32_t rounds);
  // An uncompressed picture of another size than its geometry and layout
  // give is refused (and the movie with it).
  TRVStatus checkPictureSize(TRVSample* sample);
  // A frame's sound that is one track's PCM still a range of its source
  // file, handed to the track as that range: true when taken that way
  // (written tells whether it went in), false when its bytes must be read.
  bool writeAudioFromSource(TRVDataSample* audio, bool* written);
  // A coded track's first unit came in the frame: where the track's sound
  // starts, the movie's empty edit before it.
  void noteSoundStart(uint32_t track, uint32_t frame, int32_t silence, int32_t lead);
  uint32_t soundTicks(int64_t samples) const;
  // leadIn: a frame of the lead-in, which has no picture but a time code.
  TRVStatus writeTimecode(TRVSample* sample, bool leadIn = false);
  // A frame before the first picture: its sound, time code and captions
  // go to the spool until the movie is set up.
  TRVStatus takeLeadFrame(TRVSample* sample);
  // The spooled frames into the movie, once it is set up.
  TRVStatus writeLeadIn();
  void releaseLeadIn();
  TRVStatus writeCaptions(TRVSample* sample);
  // Into the movie, or into the spool before the movie is set up.
  bool put(LeadStream stream, uint32_t track, const void* data, uint32_t size);
  // Completes the movie, closes the file and puts it in place; false when
  // any write of the movie failed.
  bool closeMovie();
  void discardFile();
  TRVStatus writeFailed(const char* function, const std::string& text);
  void log(const char* function, const std::string& text);

  WriterSettings settings_;
  std::wstring path_;
  trv::FileWriter file_;
  std::unique_ptr<movbox::CachedFileWriter> cached_;
  std::unique_ptr<movbox::Moov> movie_;
  // The files of pictures that come as byte ranges of their source, copied
  // from file to file (after the movie, whose chunks may still name them).
  trv::SourceFiles sources_;
  LeadInSpool spool_;  // the frames before the first picture
  TRVSample* firstLead_ = nullptr;  // held: the first of them
  uint32_t leadFrames_ = 0;
  std::vector<int32_t> lastUnits_;  // per coded track, the last numbered unit written
  // A coded sound that starts later than the picture (a reader's lead-in):
  // per track, whether its edit list has the empty edit, and the frame's
  // samples before its first unit and that unit's lead, once it has come
  // (-1 before).
  std::vector<uint8_t> laterSound_;
  std::vector<int64_t> soundStarts_;
  std::vector<int32_t> soundMediaTimes_;
  uint32_t soundFrames_ = 0;  // the frames whose sound writeAudio was given
  std::vector<uint8_t> trackBytes_;  // one sound track's bytes of a frame
  // The bytes of a PCM sample frame that a frame's sound ended inside,
  // waiting for the rest from the next frame's sound.
  std::vector<uint8_t> partFrame_;
  // The bytes of sound that an encoder in the chain coded, counted from the
  // PCM its samples still carry: the coded tracks' edits end with its last
  // whole sample frame, not with the padding of their last unit.
  uint64_t encodedSoundBytes_ = 0;
  bool soundEncodedInChain_ = false;
  std::vector<trv::SourcePiece> audioPieces_;  // a frame's sound in its source file
  TRVLogger* logger_ = nullptr;
  uint32_t quickTimeTime_ = 0;
  int32_t cdpRateCode_ = 0;
  bool pictureAlpha_ = false;  // the first ProRes picture carries an alpha channel
  bool failed_ = false;  // a write failed: the file is not put in place
};

}  // namespace vorlan::movwriter
