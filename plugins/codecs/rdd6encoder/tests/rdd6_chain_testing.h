// What the metadata plug-in tests drive the filters with: samples whose
// ancillary data the test builds, a recording next filter, a logger that
// keeps warnings.
#pragma once

#include <string>
#include <vector>

#include "rdd6_test_frames.h"
#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "trv/logger.h"
#include "trv/property.h"
#include "trv/sample.h"

namespace rdd6test {

// A sample with ancillary data (null bytes: no data part) and, when asked,
// a small video part.
TRVSample* makeSample(const Bytes* anc, int32_t frameNumber = 0, bool video = false);
Bytes ancOf(TRVSample* sample);

class Recorder final : public trv::RefCounted<TRVFilter> {
 public:
  const char* getName() override { return "recorder"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty*) override { return 1234; }
  TRVStatus append(TRVFilter*) override { return 0; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  std::vector<int32_t> properties;
  std::vector<TRVSample*> samples;  // as passed (not held)
  std::vector<Bytes> anc;           // the ancillary bytes each carried
  std::vector<int32_t> frameNumbers;
  int ends = 0;
  TRVStatus answer = 0;
  int count(int32_t id) const;
};

class Warnings final : public trv::RefCounted<TRVLogger> {
 public:
  const char* getName() override { return "warnings"; }
  void log(int32_t level, const char* text, const void*, const char* function, int32_t) override;
  void setLevel(int32_t) override {}
  std::vector<std::string> lines;
  bool has(const std::string& part) const;
};

TRVStatus sendPointer(TRVFilter* filter, int32_t id, const void* pointer);
TRVStatus sendByte(TRVFilter* filter, int32_t id, uint8_t value);
TRVStatus ask(TRVFilter* filter, int32_t id, void** pointer = nullptr);

}  // namespace rdd6test
