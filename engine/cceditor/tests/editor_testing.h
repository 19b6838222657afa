// Test objects for the caption editor and renderers: a file info, a reader
// serving caption packets built in the test (optionally failing at a
// frame), a result filter that records what it is told, a writer that
// keeps every frame's caption packet, and caption streams made by the
// engine's own encoder.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <set>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "caption_cdps.h"
#include "trv/filter.h"
#include "trv/glue/captions.h"
#include "trv/glue/file_info_base.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/property.h"
#include "trv/property_ids.h"
#include "trv/sample.h"
#include "vorlan/enginecaptions/cdp_rewriter.h"
#include "vorlan/enginecaptions/cea608_encoder.h"

namespace vorlan::cceditor::test {

using Bytes = std::vector<uint8_t>;

class TestFileInfo final : public trv::FileInfoBase {
 public:
  TestFileInfo(int32_t duration, int32_t rateNumerator = 30000, int32_t rateDenominator = 1001, int32_t captions = 1) {
    v_.duration = duration;
    v_.rateNumerator = rateNumerator;
    v_.rateDenominator = rateDenominator;
    v_.captions = captions;
    v_.width = 1920;
    v_.height = 1080;
  }
  const char* getName() override { return "test file info"; }
  bool open(const wchar_t*) override { return true; }
};

// An ANC buffer holding one caption packet (line 9) with the CDP.
inline Bytes ancOf(const Bytes& cdp) {
  Bytes anc = {trv::kAncDidCaptions, trv::kAncSdidCdp, 0, trv::kCaptionLine, static_cast<uint8_t>(cdp.size())};
  anc.insert(anc.end(), cdp.begin(), cdp.end());
  return anc;
}

inline TRVSample* sampleOf(const Bytes& anc, int32_t frame) {
  TRVDataSample* data = nullptr;
  TRVSample* sample = nullptr;
  if (!anc.empty()) {
    const uint32_t size = static_cast<uint32_t>(anc.size()), stride = 0;
    trv::createDataSample(&data, nullptr, &size, &stride, 1, nullptr, nullptr);
    std::memcpy(data->getBuffer(0), anc.data(), anc.size());
  }
  trv::createSample(&sample, nullptr, nullptr, data, nullptr, kSampleFrame, 0, 1001, frame, frame + 1000);
  if (data != nullptr) data->release();
  return sample;
}

// Serves frame f's ANC buffer (an empty buffer gives a sample without a
// data part); fails with failStatus from failAt on.
class CdpReader final : public trv::RefCounted<TRVReader> {
 public:
  explicit CdpReader(std::vector<Bytes> frames, int32_t failAt = -1, TRVStatus failStatus = kStatusReadError)
      : frames_(std::move(frames)), failAt_(failAt), failStatus_(failStatus) {}
  const char* getName() override { return "cdp reader"; }
  TRVStatus getProperty(TRVProperty* p) override {
    if (p != nullptr && p->id() == kPropTimecode) {
      p->write<int32_t>(4, 30);
      p->write<int32_t>(12, startFrames_);
      return timecodeAnswer_;
    }
    return kStatusUnsupportedProperty;
  }
  TRVStatus setProperty(TRVProperty* p) override {
    if (p != nullptr && p->id() == kPropFileInfo) return fileInfoAnswer_;
    if (p != nullptr && p->id() == kPropTimecode) startFrames_ = p->read<int32_t>(12);
    return kStatusOk;
  }
  TRVStatus open(const wchar_t*) override { return kStatusOk; }
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override {
    reads.fetch_add(1);
    if (out == nullptr) return kStatusWrongPointer;
    *out = nullptr;
    if (mask != kReadData) return kStatusWrongData;
    if (failAt_ >= 0 && frame >= failAt_) return failStatus_;
    if (frame < 0 || static_cast<size_t>(frame) >= frames_.size()) return kStatusReadError;
    if (gate_ != nullptr) gate_(frame);
    *out = sampleOf(frames_[static_cast<size_t>(frame)], frame);
    return kStatusOk;
  }
  void answerFileInfo(TRVStatus s) { fileInfoAnswer_ = s; }
  void answerTimecode(TRVStatus s) { timecodeAnswer_ = s; }
  // Runs before each frame is served (a test holds a pass there).
  void setGate(std::function<void(int32_t)> gate) { gate_ = std::move(gate); }
  std::atomic<int32_t> reads{0};

 private:
  std::vector<Bytes> frames_;
  int32_t failAt_;
  TRVStatus failStatus_;
  TRVStatus fileInfoAnswer_ = kStatusOk, timecodeAnswer_ = kStatusOk;
  int32_t startFrames_ = 0;
  std::function<void(int32_t)> gate_;
};

// Records endOfStream calls and the frame numbers of progress samples;
// wait() returns once an end arrived.
class ResultFilter final : public trv::RefCounted<TRVFilter> {
 public:
  const char* getName() override { return "result filter"; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override {
    std::lock_guard<std::mutex> hold(lock_);
    progress.push_back(sample->getFrameNumber());
    return kStatusOk;
  }
  TRVStatus endOfStream(int32_t flag, int32_t status) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ends.emplace_back(flag, status);
    }
    changed_.notify_all();
    return kStatusOk;
  }
  // The status of the n-th end (waiting for it).
  int32_t waitEnd(size_t n = 1) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return ends.size() >= n; });
    return ends[n - 1].second;
  }
  std::vector<int32_t> progressSeen() {
    std::lock_guard<std::mutex> hold(lock_);
    return progress;
  }
  std::vector<std::pair<int32_t, int32_t>> ends;
  std::vector<int32_t> progress;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
};

// An insert or export writer: keeps every frame's caption packet and the
// property records sent to it.
class PacketWriter final : public trv::RefCounted<TRVFilter> {
 public:
  explicit PacketWriter(int64_t kind = -1, TRVStatus fileInfoAnswer = kStatusOk, int32_t failAt = -1)
      : kind_(kind), fileInfoAnswer_(fileInfoAnswer), failAt_(failAt) {}
  const char* getName() override { return "packet writer"; }
  TRVStatus setProperty(TRVProperty* p) override {
    properties.emplace_back(p->id(), p->value32());
    return p->id() == kPropFileInfo ? fileInfoAnswer_ : kStatusOk;
  }
  TRVStatus getProperty(TRVProperty* p) override {
    if (p->id() == kPropWriterKind && kind_ >= 0) p->write<int64_t>(4, kind_);
    return kStatusOk;
  }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override {
    if (gate) gate(cdps.size());
    if (failAt_ >= 0 && static_cast<int32_t>(cdps.size()) == failAt_) return kStatusWriteError;
    TRVDataSample* data = sample->getData();
    const auto* buffer = static_cast<const uint8_t*>(data->getBuffer(0));
    int32_t offset = 0, size = 0;
    trv::findCaptionAncPacket(buffer, data->getSize(0), &offset, &size, nullptr);
    cdps.emplace_back(buffer + offset, buffer + offset + size);
    return kStatusOk;
  }
  TRVStatus endOfStream(int32_t, int32_t status) override {
    ends.push_back(status);
    return kStatusOk;
  }
  std::vector<std::pair<int32_t, int32_t>> properties;
  std::vector<Bytes> cdps;
  std::vector<int32_t> ends;
  // Runs before each frame is taken, with the frames taken so far.
  std::function<void(size_t)> gate;

 private:
  int64_t kind_;
  TRVStatus fileInfoAnswer_;
  int32_t failAt_;
};

// The ANC buffers of frames [0, frames): padding packets of count
// triplets with the blocks of each channel encoded on their field.
inline std::vector<Bytes> captionStream(const std::map<uint8_t, enginecaptions::CaptionBlockList>& channels,
                                        uint32_t frames, int32_t count = 20, const uint8_t* rating = nullptr) {
  enginecaptions::FieldCommands field1, field2;
  enginecaptions::CEA608Encoder encoder;
  for (const auto& [channel, list] : channels) encoder.encodeBlocks(channel, frames, list, channel < 2 ? field1 : field2);
  captions::cea608::XDSPacketStore xds;
  if (rating != nullptr) {
    std::set<uint32_t> free;
    for (uint32_t f = 0; f < frames; ++f)
      if (field2.count(f) == 0) free.insert(f);
    xds.assignSegments(free);
    xds.addPacket(0x01, 0x05, 0, frames, 2, rating);
    xds.rebuildSchedule();
  }
  enginecaptions::DtvccSchedule none;
  enginecaptions::CdpRewriter rewriter(field1, field2, none, &xds);
  std::vector<Bytes> out;
  for (uint32_t f = 0; f < frames; ++f) {
    Bytes cdp = enginecaptions::testcases::paddingCdp(count, static_cast<uint16_t>(f));
    rewriter.rewrite(cdp.data(), static_cast<int32_t>(cdp.size()), f);
    out.push_back(ancOf(cdp));
  }
  return out;
}

}  // namespace vorlan::cceditor::test
