// For the encoders' tests: the last filter of a chain, keeping every coded
// frame with its coded-frame record and sample number, the property records
// that reached it and the ends of the stream; and a logger printing to the
// test's output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <trv/filter.h>
#include <trv/glue/ref_counted.h>
#include <trv/logger.h>
#include <trv/property.h>
#include <trv/sample.h>

namespace trv::codecs {

class RecordingSink final : public RefCounted<TRVFilter> {
 public:
  std::vector<std::vector<uint8_t>> frames;
  std::vector<CodedFrameInfo> infos;
  std::vector<int32_t> recordSizes;  // of each frame's coded-frame record
  std::vector<int32_t> frameNumbers;
  std::vector<int32_t> propertyIdsBeforeFrames;
  std::map<int32_t, TRVProperty> lastProperty;  // by id
  int ends = 0;

  const char* getName() override { return "recording sink"; }
  TRVStatus setProperty(TRVProperty* r) override {
    if (frames.empty()) propertyIdsBeforeFrames.push_back(r->id());
    lastProperty[r->id()] = *r;
    return kStatusOk;
  }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample* s) override {
    TRVDataSample* v = s->getVideo();
    const auto* p = static_cast<const uint8_t*>(v->getBuffer(0));
    frames.emplace_back(p, p + v->getSize(0));
    CodedFrameInfo info;
    recordSizes.push_back(v->getMetadataSize(kMetaCodedFrame));
    if (recordSizes.back() == int32_t(sizeof(info))) std::memcpy(&info, v->getMetadata(kMetaCodedFrame), sizeof(info));
    infos.push_back(info);
    frameNumbers.push_back(s->getFrameNumber());
    return kStatusOk;
  }
  TRVStatus endOfStream(int32_t, int32_t) override {
    ++ends;
    return kStatusOk;
  }
  // The int32 at offset of the last record of an id; 0 without one.
  template <typename T>
  T read(int32_t id, int offset) const {
    const auto found = lastProperty.find(id);
    return found == lastProperty.end() ? T{} : found->second.read<T>(offset);
  }
};

class PrintLogger final : public RefCounted<TRVLogger> {
 public:
  void log(int32_t level, const char* text, const void*, const char* function, int32_t) override {
    std::fprintf(stderr, "[%d] %s: %s\n", level, function, text);
  }
  void setLevel(int32_t) override {}
  const char* getName() override { return "print logger"; }
};

}  // namespace trv::codecs
