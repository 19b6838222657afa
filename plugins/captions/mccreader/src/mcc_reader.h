#pragma once
// The source of a chain made from an MCC file: every read gives the file's
// caption packet for that frame's time code, or a padding packet.
#include <memory>

#include "mcc_file.h"
#include "vorlan/captions/caption_file_reader.h"

namespace vorlan::mccreader {

class MccReader final : public captions::CaptionFileReader {
 public:
  MccReader() : CaptionFileReader("TRVMCCParser", 0) {}

  const char* getName() override { return "trv mcc reader"; }
  TRVStatus getProperty(TRVProperty* record) override;

 private:
  TRVStatus frameSample(int64_t frame, uint16_t sequence, const trv::CdpSamplePool::Stamp& stamp,
                        TRVSample** out) override;
  TRVStatus parse(captions::LineReader& lines) override;
  TRVStatus takeProperty(const TRVProperty& record) override;

  std::unique_ptr<MccFile> file_ = std::make_unique<MccFile>();
};

}  // namespace vorlan::mccreader
