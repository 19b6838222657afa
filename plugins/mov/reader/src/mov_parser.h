#pragma once
// The reader of QuickTime MOV and MP4 files: one sample per engine frame
// with the coded video frame, the frame's audio and its captions.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "movie_description.h"
#include "picture_read_ahead.h"
#include "source_range_sample.h"
#include "trv/filter.h"
#include "trv/lib.h"
#include "trv/logger.h"
#include "trv/sample.h"
#include "trv/glue/ref_counted.h"

namespace vorlan::mov {

class MovParser final : public trv::RefCounted<TRVReader> {
 public:
  MovParser() = default;

  const char* getName() override { return "mov reader"; }
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus open(const wchar_t* path) override;
  TRVStatus seek(uint32_t* frame) override;
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override;

 private:
  ~MovParser() override;

  // asRange: the picture may come as a range of the file, read when asked for.
  TRVStatus readVideo(int32_t frame, TRVDataSample** out, bool asRange);
  // The file opened for pictures handed out as ranges; null when it cannot be.
  std::shared_ptr<const SourceFile> sourceFile();
  // asRange: a frame of one track's PCM that lies in the file as handed
  // out may come as a range of the file (kReadAudioAsSourceRange).
  TRVStatus readAudio(int32_t frame, TRVDataSample** out, bool asRange = false);
  TRVStatus readAacAudio(int32_t frame, TRVDataSample** out);
  TRVStatus readPcmAudio(int32_t frame, TRVDataSample** out, bool asRange);
  // The frame's J samples of the one track as a range of the file, when
  // they lie there as handed out; false (nothing made) otherwise.
  bool pcmAsRange(uint32_t frameBytes, uint32_t samples, int64_t before, TRVDataSample** out);
  // True (after one log line per track) for a rate the 48 kHz chain cannot carry.
  bool refuseRate(const AudioRecord& track, int32_t rate);
  TRVStatus readCaptions(int32_t frame, TRVDataSample** out);
  void prepareAacTracks();
  int32_t timecodeOf(int32_t frame);
  void answerGop(TRVProperty* record);
  void answerAudioTrack(TRVProperty* record, const AudioRecord& a);
  double videoBytes(uint32_t last);
  void log(const std::string& text, const char* function, int32_t line);
  void logLeftOutTracks();

  MovieDescription description_;
  PictureReadAhead readAhead_;
  std::string path_;
  std::shared_ptr<const SourceFile> sourceFile_;
  bool sourceFileTried_ = false;
  // Sound handed out as ranges, while the chain copies it as ranges: the
  // last frame's, kept to see whether the chain read its bytes instead
  // (reads here of neighbouring frames share their chunks; reads of ranges
  // cannot), after which the bytes are read here again.
  TRVDataSample* lastSoundRange_ = nullptr;
  bool soundAsRanges_ = true;
  int32_t rateDenominator_ = 1000;
  uint32_t timecodeMultiple_ = 1;
  uint32_t timecodeDivisor_ = 1;
  uint32_t timecodePhase_ = 0;
  int32_t aacOutputRate_ = 48000;
  std::vector<uint32_t> aacFrameLengths_;
  TRVLogger* logger_ = nullptr;
  TRVLibLoader* loader_ = nullptr;
  bool opened_ = false;
  bool leftOutLogged_ = false;
  std::set<int32_t> rateLogged_;
};

}  // namespace vorlan::mov
