#pragma once
// What the codec benchmarks share: the last filter of an encoder or decoder
// chain keeping the pictures that reach it, pictures made into samples from
// bytes, and records of up to three integers set on a filter. Header only:
// its users build against the SDK.
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/property.h"

namespace vorlan::test {

// Keeps the bytes of the first `limit` pictures that reach it.
class KeptFrames final : public trv::RefCounted<TRVFilter> {
 public:
  explicit KeptFrames(size_t limit = std::numeric_limits<size_t>::max()) : limit_(limit) {}
  std::vector<std::vector<uint8_t>> frames;
  const char* getName() override { return "keep"; }
  TRVStatus setProperty(TRVProperty*) override { return 0; }
  TRVStatus getProperty(TRVProperty*) override { return 8; }
  TRVStatus append(TRVFilter*) override { return 0; }
  TRVStatus process(TRVSample* s) override {
    const auto* p = static_cast<const uint8_t*>(s->getVideo()->getBuffer(0));
    if (frames.size() < limit_) frames.emplace_back(p, p + s->getVideo()->getSize(0));
    return 0;
  }
  TRVStatus endOfStream(int32_t, int32_t) override { return 0; }

 private:
  size_t limit_;
};

// A sample of one picture plane holding a copy of the bytes.
inline TRVSample* pictureSample(const uint8_t* bytes, size_t size, int32_t stride) {
  const uint32_t sizes[1] = {uint32_t(size)}, strides[1] = {uint32_t(stride)};
  TRVDataSample* data = nullptr;
  trv::createDataSample(&data, nullptr, sizes, strides, 1, nullptr, nullptr);
  std::memcpy(data->getBuffer(0), bytes, size);
  TRVSample* sample = nullptr;
  trv::createSample(&sample, data, nullptr, nullptr, nullptr, 0, 0, 1, 0, 0);
  data->release();
  return sample;
}

// A record of integers at 4, 8 and 12 set on the filter.
inline void setIntegers(TRVFilter* f, int32_t id, int32_t a, int32_t b = 0, int32_t c = 0) {
  TRVProperty r = trv::makeProperty(id);
  r.write<int32_t>(4, a);
  r.write<int32_t>(8, b);
  r.write<int32_t>(12, c);
  f->setProperty(&r);
}

}  // namespace vorlan::test
