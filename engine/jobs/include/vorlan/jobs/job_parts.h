#pragma once
// Pieces the job setters share.
#include <algorithm>

#include "trv/filter.h"
#include "trv/property_payloads.h"
#include "vorlan/jobs/record.h"

namespace vorlan::jobs {

// A reader's answer to the read of a frame a job goes through, as the job's
// end: all bits set (a reader that could not read the frame, the DPX
// reader's answer) would count as success for the tools and put a short
// target in place, so it is a read error. Other answers stay as they are;
// 16 is a WAV source's end.
inline TRVStatus readStatus(TRVStatus status) { return status == kStatusAllBits ? kStatusReadError : status; }

// A stage's answer to a frame a job pushes into its chain, as the job's end:
// all bits set (the WAV writer that could not create its file) would count
// as success for the tools and let the writers finish a short target, so it
// is a write error.
inline TRVStatus chainStatus(TRVStatus status) { return status == kStatusAllBits ? kStatusWriteError : status; }

// A record to a target that may be missing (0 and nothing sent then).
inline TRVStatus sendTo(TRVFilter* target, Record& record) { return target ? target->setProperty(record) : kStatusOk; }

// Channel map entries of an audio track record: at most the record's 32
// entries, and never more than the caller's channel count.
inline Record& putChannelMap(Record& record, const int32_t* map, int32_t channels) {
  const int32_t n = std::clamp(channels, 0, trv::prop::kAudioTrackMapEntries);
  if (map) record.bytes(28, map, sizeof(int32_t) * static_cast<size_t>(n));
  return record;
}

// {13} describing PCM audio as the caller gives it.
inline Record pcmAudioTrack(int32_t index, int32_t channels, const int32_t* map, int32_t byteOrder,
                            int32_t bitsPerSample, int32_t trackKind) {
  Record r(kPropAudioTrack);
  r.at(4, index).at(8, channels).at(12, byteOrder).at(20, bitsPerSample).at(156, 0).at(160, trackKind);
  putChannelMap(r, map, channels);
  return r;
}

// Releases a sample part or object slot when the scope ends.
template <typename T>
class Held {
 public:
  Held() = default;
  explicit Held(T* object) : object_(object) {}
  ~Held() { reset(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  T** out() {
    reset();
    return &object_;
  }
  // The slot with the reference it holds, for a call that renews it.
  T** kept() { return &object_; }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_) object_->release();
    object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};

}  // namespace vorlan::jobs
