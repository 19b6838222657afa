#pragma once
// What the SCC and MCC writers share: the target path, the rate and
// drop-frame flag of the time codes, the logger, the file opened on the
// first sample and put in place at a normal end of the chain, and the
// time-code text of a sample.
#include <cstdint>
#include <string>

#include "trv/filter.h"
#include "trv/glue/chain_filter.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/timecode.h"
#include "trv/logger.h"
#include "vorlan/captions/caption_log.h"
#include "vorlan/captions/target_file.h"

namespace vorlan::captions {

class CaptionFileWriter : public trv::ChainFilter {
 public:
  void setPath(const wchar_t* path) { path_ = path; }
  // A record the writer refuses (takeRecord false) gives 23 and goes no
  // further down the chain.
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 protected:
  CaptionFileWriter(const char* className, int32_t writerKind);
  ~CaptionFileWriter() override = default;

  // The file's first bytes, written when it opens.
  virtual bool startFile() = 0;
  // One sample's captions; false when writing failed.
  virtual bool writeSample(TRVSample* sample) = 0;
  // The file's last bytes, written before it is put in place.
  virtual bool finishFile() { return true; }

  // process with the writer's own writeSample as write: once the file is
  // open, a frame goes to it without a virtual call (a final writer's is
  // inlined here) and on down the chain; the first frame, a null sample and
  // a failure take process's way.
  template <typename Write>
  TRVStatus processWith(TRVSample* sample, Write&& write) {
    if (sample == nullptr || !target_.isOpen()) return CaptionFileWriter::process(sample);
    try {
      if (!write(sample)) return writeFailed();
    } catch (...) {
      return kStatusOutOfMemory;
    }
    return next() != nullptr ? next()->process(sample) : kStatusOk;
  }

  // Takes the logger, and the rate and drop flag of a file info when its
  // rate is positive (else false: a rate of 0 cannot count time codes).
  virtual bool takeRecord(const TRVProperty& record);
  // "HH:MM:SS:FF" (";" before the frames when drop-frame) of a frame count.
  std::string timecodeText(int32_t frames) const;
  // The same text written at out, which holds kMaxTimecodeText characters
  // (all of which it may overwrite); the end.
  static constexpr int32_t kMaxTimecodeText = 24;
  char* writeTimecode(char* out, int32_t frames) const;
  // The nominal integer rate: rate numerator / denominator, rounded.
  int32_t nominalRate() const;
  // A log line naming the method, with the caller's source line.
  void log(int32_t level, const char* method, const std::string& text, int32_t line) const {
    log_.write(this, level, method, text, line);
  }

  TargetFile target_;
  // The last time code written, and its text, to count on from.
  struct Clock {
    int64_t frames = -1;
    int32_t rate = 0;
    bool drop = false;
    trv::TimeFields fields;
    char text[kMaxTimecodeText] = {};
    uint8_t size = 0;
    // Writes the text of fields.
    void writeText();
  };
  mutable Clock clock_;
  bool drop_ = false;
  int32_t rateNumerator_ = 30000, rateDenominator_ = 1000;

 private:
  // The nominal rate of the last rate asked for.
  struct NominalRate {
    int32_t numerator = 0, denominator = 0, rate = 0;
  };
  mutable NominalRate nominal_;
  // Opens the file and writes its first bytes, or logs why not; out of
  // the per-frame path.
  __attribute__((noinline)) bool openFile();
  // Logs a failed write; kStatusWriteError.
  __attribute__((noinline)) TRVStatus writeFailed() const;
  int32_t writerKind_;
  std::wstring path_;
  CaptionLog log_;
};

// CreateWriter of a caption file writer: the file is not touched until the
// first sample.
template <typename Writer>
TRVStatus createCaptionFileWriter(TRVFilter** out, const wchar_t* path) {
  return trv::createOpenedObject<Writer>(out, path, [](Writer& writer, const wchar_t* p) {
    writer.setPath(p);
    return true;
  });
}

}  // namespace vorlan::captions
