// Test chain ends: a sink that keeps copies of what reaches it, and samples
// made from bytes.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <trv/filter.h>
#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>
#include <trv/property.h>
#include <trv/sample.h>

namespace vorlan::filters::test {

using Bytes = std::vector<uint8_t>;

// Copies plane 0 only, getSize(0) bytes of it. A null data sample and a null buffer both give an
// empty vector, so callers need no check for a missing part.
inline Bytes bufferBytes(TRVDataSample* d) {
  if (d == nullptr || d->getBuffer(0) == nullptr) return {};
  const auto* p = static_cast<const uint8_t*>(d->getBuffer(0));
  return Bytes(p, p + d->getSize(0));
}

// Ends a chain: append ignores its argument, so nothing travels further. Setting answer changes
// what setProperty, process and endOfStream return, which lets a test see whether a filter hands
// back its neighbour's status.
class Sink final : public trv::RefCounted<TRVFilter> {
 public:
  struct Frame {
    // Taken in process and given back in the destructor. While it is held the address cannot be
    // reused, so comparing sample pointers stays meaningful after the test drops its own
    // reference.
    TRVSample* sample;  // one reference
    Bytes video, audio;
    int32_t videoStride = 0;
  };
  std::vector<TRVProperty> properties;
  std::vector<Frame> frames;
  std::vector<std::pair<int32_t, int32_t>> ends;
  TRVStatus answer = kStatusOk;

  ~Sink() override {
    for (Frame& f : frames)
      if (f.sample) f.sample->release();
  }
  const char* getName() override { return "sink"; }
  TRVStatus setProperty(TRVProperty* record) override {
    properties.push_back(*record);
    return answer;
  }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override {
    Frame f{sample, {}, {}, 0};
    if (sample) {
      sample->addRef();
      f.video = bufferBytes(sample->getVideo());
      f.audio = bufferBytes(sample->getAudio());
      if (sample->getVideo()) f.videoStride = sample->getVideo()->getStride(0);
    }
    frames.push_back(std::move(f));
    return answer;
  }
  TRVStatus endOfStream(int32_t flag, int32_t status) override {
    ends.emplace_back(flag, status);
    return answer;
  }
  // Gives the first record with this id, not the latest. The pointer goes into properties and may
  // dangle once another record arrives.
  const TRVProperty* find(int32_t id) const {
    for (const auto& p : properties)
      if (p.id() == id) return &p;
    return nullptr;
  }
};

inline TRVDataSample* dataSample(const Bytes& bytes, int32_t stride) {
  const uint32_t size = uint32_t(bytes.size()), s = uint32_t(stride);
  TRVDataSample* d = nullptr;
  trv::createDataSample(&d, nullptr, &size, &s, 1, nullptr, nullptr);
  if (!bytes.empty()) std::memcpy(d->getBuffer(0), bytes.data(), bytes.size());
  return d;
}

// A sample with a picture and/or audio (either may be empty: no part).
inline TRVSample* makeSample(const Bytes& video, int32_t stride, const Bytes& audio = {}, int32_t audioStride = 4,
                             int32_t frameNumber = 3) {
  TRVDataSample* v = video.empty() ? nullptr : dataSample(video, stride);
  TRVDataSample* a = audio.empty() ? nullptr : dataSample(audio, audioStride);
  TRVSample* s = nullptr;
  // The fixed values are read back by tests: 5 as getValue, 1001 as the rate denominator, 77 as
  // the timecode.
  trv::createSample(&s, v, a, nullptr, nullptr, 0, 5, 1001, frameNumber, 77);
  // The sample holds its own references to the parts, so the local ones must go or the parts would
  // leak.
  if (v) v->release();
  if (a) a->release();
  return s;
}

template <typename P>
TRVStatus send(TRVFilter* f, const P& payload) {
  TRVProperty r = trv::makeProperty(payload);
  return f->setProperty(&r);
}

}  // namespace vorlan::filters::test
