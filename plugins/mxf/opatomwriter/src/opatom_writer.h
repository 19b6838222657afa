#pragma once
// The OP-Atom writer at the end of a chain (wrapper kind opAtom MXF): it
// gathers the clip's shape from the chain's property records, sets the
// clip up in its folder at the first sample and writes each sample's
// picture and each of its audio channels to their track files.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clip_writer.h"
#include "trv/glue/chain_filter.h"
#include "trv/glue/source_range.h"
#include "trv/logger.h"
#include "trv/sample.h"

namespace vorlan::opatom {

class OpAtomWriter final : public trv::ChainFilter {
 public:
  OpAtomWriter();
  void setTarget(const wchar_t* path);
  const char* getName() override { return "marloway op atom writer"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  // One channel of one sample's audio fits this many bytes.
  static constexpr size_t kWorkBufferBytes = 512000;

 private:
  ~OpAtomWriter() override;
  void takeProperty(const TRVProperty& record) override;
  TRVStatus setUp(TRVSample& sample);
  TRVStatus writeSample(TRVSample& sample);
  void log(const std::string& text);
  // Removes the clip's folder when this run made it and it is still empty.
  void removeFolderMade();

  std::string path_;  // UTF-8; the clip's folder
  TRVLogger* logger_ = nullptr;
  std::unique_ptr<ClipWriter> clip_;
  bool audioDeclared_ = false;
  bool codedAudio_ = false;  // a sound track is announced coded (AAC)
  int32_t codec_ = -1, quality_ = -1, audioChannels_ = 0, audioBytesPerSample_ = 3;
  int32_t rateNumerator_ = 0, rateDenominator_ = 1;
  int32_t width_ = 0, height_ = 0, interlaced_ = 0, pixelFormat_ = -1;
  std::string tapeName_;
  int32_t startFrames_ = 0, dropFrame_ = 0, bitRate_ = 0, compressionId_ = 0, keyFrameOffset_ = 0;
  std::vector<uint8_t> work_;  // the sound of one sample, one run per channel
  trv::SourceFiles sources_;   // files pictures are copied from
  bool failed_ = false;  // the clip cannot complete
  bool folderMade_ = false;  // the set-up made the clip's folder (path_)
};

}  // namespace vorlan::opatom
