#pragma once
// The OP1a writer at the end of a chain (wrapper kinds OP1a and DPP OP1a):
// one MXF file of frame-wrapped content packages with index tables, time
// code, AS-11 / UK DPP metadata and channel labels. The file is written
// under a temporary name beside the target and takes the target's name
// only when it is complete.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "records.h"
#include "trv/dpp.h"
#include "trv/glue/chain_filter.h"
#include "trv/glue/source_range.h"
#include "trv/logger.h"
#include "trv/sample.h"
#include "vorlan/mxf/file.h"
#include "writer_context.h"

namespace vorlan::op1a {

struct AudioTrackDeclaration {
  int32_t bitsPerSample = 0;
  int32_t channels = 0;
  std::array<int32_t, 32> labels{};
  int32_t wrapping = -1;
  bool coded = false;  // AAC or other coded sound, which the tracks cannot carry
  std::string name, language;
};

class Op1aWriter final : public trv::ChainFilter {
 public:
  Op1aWriter();
  void setTarget(const wchar_t* path);
  const char* getName() override { return "marloway op1a writer"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 private:
  ~Op1aWriter() override;
  void takeProperty(const TRVProperty& record) override;
  TRVStatus initialise(TRVSample& sample);
  TRVStatus writeFrame(TRVSample& sample);
  bool writeAudio(TRVDataSample& audio, int32_t frameNumber);
  // The frame's sound as runs of its source file, where it still is one
  // and the file's one sound track takes it as it is; NotTaken otherwise.
  Track::RangeWrite writeAudioRuns(TRVDataSample& audio);
  // The drop flag the file's time codes carry: drop frame counts only at
  // nominal rates of 30 and its multiples (29.97, 59.94), so a source's flag
  // at any other rate is not written.
  int32_t fileDropFlag() const;
  // Closes the file; true when it is complete and in place under its name.
  bool finish();
  void discard();
  void log(const char* function, const std::string& text, std::source_location where = std::source_location::current());

  std::filesystem::path target_, temporary_;
  std::unique_ptr<mxf::File> file_;
  TRVDPPInfo* dpp_ = nullptr;
  TRVLogger* logger_ = nullptr;
  std::vector<AudioTrackDeclaration> declarations_;
  int32_t codec_ = -1, quality_ = -1, constantBitRate_ = 0;
  int32_t totalChannels_ = 0, bytesPerSample_ = 3;
  int32_t rateNumerator_ = 0, rateDenominator_ = 1;
  int32_t width_ = 0, height_ = 0, aspectNumerator_ = 0, aspectDenominator_ = 0, afd_ = -1, interlaced_ = 0;
  int32_t pixelFormat_ = -1;
  bool separateIndexReceived_ = false;
  uint8_t separateIndex_ = 0;
  int32_t timecodeRate_ = 0, startTimecode_ = 0, frameCount_ = 0, dropFlag_ = 0, dataTrack_ = 0;
  int32_t writerKind_ = 2;
  mxf::UL primaries_, transfer_, coding_;
  std::unique_ptr<WriterContext> context_;
  Track* video_ = nullptr;
  Track* captions_ = nullptr;
  std::vector<Track*> audio_;
  std::vector<uint8_t> scratch_;
  // The files pictures given as ranges are copied from.
  trv::SourceFiles sources_;
  std::vector<trv::SourcePiece> audioPieces_;  // a frame's sound in its source file
  std::vector<FileRange> audioRuns_;
  bool failed_ = false;  // a write failed: the file is not complete
};

}  // namespace vorlan::op1a
