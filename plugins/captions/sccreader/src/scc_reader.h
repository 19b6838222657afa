#pragma once
// The source of a chain made from an SCC file: every read gives a caption
// packet whose field-1 triplet carries the file's pair for that frame.
#include <memory>

#include "scc_file.h"
#include "vorlan/captions/caption_file_reader.h"

namespace vorlan::sccreader {

class SccReader final : public captions::CaptionFileReader {
 public:
  SccReader() : CaptionFileReader("TRVSCCParser", 1) {}

  const char* getName() override { return "trv scc reader"; }
  TRVStatus getProperty(TRVProperty* record) override;

 private:
  TRVStatus frameSample(int64_t frame, uint16_t sequence, const trv::CdpSamplePool::Stamp& stamp,
                        TRVSample** out) override;
  TRVStatus parse(captions::LineReader& lines) override;
  // Rebuilds the table at rate r: 14 when r is below the detected rate or
  // the file's time codes fit no rate (applied all the same); a rate of 0 or
  // less is refused and changes nothing.
  TRVStatus setRate(int32_t rate);
  TRVStatus takeProperty(const TRVProperty& record) override;

  std::unique_ptr<SccFile> file_ = std::make_unique<SccFile>();
};

}  // namespace vorlan::sccreader
