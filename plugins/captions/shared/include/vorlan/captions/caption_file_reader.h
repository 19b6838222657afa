#pragma once
// What the SCC and MCC readers share: the logger, the CDP frame-rate code of
// the packets they make, the sequence counter, the frame offset of reads,
// and the read itself: one sample per frame whose data part holds the
// frame's caption packet.
#include <cstdint>
#include <string>

#include "trv/filter.h"
#include "trv/glue/cdp_sample_pool.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/ref_counted.h"
#include "trv/logger.h"
#include "vorlan/captions/caption_log.h"
#include "trv/property.h"
#include "trv/sample.h"
#include "vorlan/captions/line_reader.h"

namespace vorlan::captions {

class CaptionFileReader : public trv::RefCounted<TRVReader> {
 public:
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override;
  // Parses the whole file: 0, 2 for a null path, 15 for a file that cannot
  // be read or parsed.
  TRVStatus open(const wchar_t* path) override;
  // Parses text held in memory as a file's content.
  TRVStatus openText(std::string_view text);
  // Takes the logger; every other record goes to takeProperty.
  TRVStatus setProperty(TRVProperty* record) override;

 protected:
  // className names the reader in log lines ("TRVSCCParser").
  CaptionFileReader(const char* className, int32_t rateCode);
  ~CaptionFileReader() override = default;

  // The sample of a frame of the file's clock (read frame plus the frame
  // offset), stamped as given, its data part the frame's caption packet
  // with the sequence number a made packet carries; made by samples_.
  virtual TRVStatus frameSample(int64_t frame, uint16_t sequence, const trv::CdpSamplePool::Stamp& stamp,
                                TRVSample** out) = 0;
  // Replaces the parsed file with the one of the lines: 0 or 15.
  virtual TRVStatus parse(LineReader& lines) = 0;

  virtual TRVStatus takeProperty(const TRVProperty& record) = 0;
  // A log line naming the method, with the caller's source line.
  void log(int32_t level, const char* method, const std::string& text, int32_t line) const {
    log_.write(this, level, method, text, line);
  }
  // The CDP frame-rate code of a positive rate; false (code unchanged) for
  // another.
  bool takeRateCode(int32_t numerator, int32_t denominator);
  // The nominal integer rate of a frame-rate record (rounded); false for a
  // rate that is not positive.
  static bool nominalRate(const TRVProperty& frameRate, int32_t* rate);

  int32_t rateCode_;
  int32_t frameOffset_ = 0;
  // The samples reads hand out, reused once their holders release them.
  trv::CdpSamplePool samples_;

 private:
  int32_t sequence_ = 0;
  CaptionLog log_;
};

// CreateReader of a caption file reader: the reader opens the file at once
// and its open's result is returned (15 for a file it cannot parse).
template <typename Reader>
TRVStatus createCaptionFileReader(TRVReader** out, const wchar_t* path) {
  if (out == nullptr || path == nullptr) return kStatusWrongPointer;
  TRVStatus status = trv::createObject<Reader>(out);
  if (status != kStatusOk) return status;
  status = (*out)->open(path);
  if (status != kStatusOk) {
    (*out)->release();
    *out = nullptr;
  }
  return status;
}

}  // namespace vorlan::captions
