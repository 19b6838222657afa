// What the engine keeps of a decoding pass's XDS stream: every distinct
// packet with the frames it was seen over (the XDS container), the rating
// texts by frame (the text holder) and the rating segments over frame
// ranges (the segments consumer).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trv/captions.h"
#include "trv/glue/ref_counted.h"
#include "vorlan/captions/caption_consumers.h"

namespace vorlan::enginecaptions {

struct XDSPacketRecord {
  std::vector<uint8_t> data;
  int32_t startFrame, endFrame;
  uint8_t xdsClass, xdsType;
};

class XDSContainerImpl final : public trv::RefCounted<TRVXDSContainer>, public captions::cea608::XDSConsumer {
 public:
  const char* getName() override { return "XDS data container"; }
  // The getters may run on other threads while a decoding pass adds
  // packets; each takes the container's lock. Index getters answer 0 (null
  // data) for an index out of range. Packet data stay where they are while
  // later packets are added.
  int32_t getPacketCount() override {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int32_t>(records_.size());
  }
  int32_t getPacketClass(uint32_t index) override { return field(index, &XDSPacketRecord::xdsClass); }
  int32_t getPacketType(uint32_t index) override { return field(index, &XDSPacketRecord::xdsType); }
  int32_t getPacketSize(uint32_t index) override {
    std::lock_guard<std::mutex> hold(lock_);
    return valid(index) ? static_cast<int32_t>(records_[index].data.size()) : 0;
  }
  const uint8_t* getPacketData(uint32_t index) override {
    std::lock_guard<std::mutex> hold(lock_);
    return valid(index) ? records_[index].data.data() : nullptr;
  }
  int32_t getPacketStart(uint32_t index) override { return field(index, &XDSPacketRecord::startFrame); }
  int32_t getPacketEnd(uint32_t index) override { return field(index, &XDSPacketRecord::endFrame); }
  int32_t getXdsFrameCount() override {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int32_t>(xdsFrames_.size());
  }
  int32_t getXdsFrame(uint32_t index) override {
    std::lock_guard<std::mutex> hold(lock_);
    return index < xdsFrames_.size() ? xdsFrames_[index] : 0;
  }
  int32_t getPacketCountOf(int32_t xdsClass, int32_t xdsType) override;
  int32_t getPacketIndexOf(uint32_t n, int32_t xdsClass, int32_t xdsType) override;

  void startFrame(uint32_t frame) override { currentFrame_ = static_cast<int32_t>(frame); }
  void packet(const uint8_t* data, uint32_t length, uint8_t xdsClass, uint8_t xdsType) override;
  void pairSeen() override;
  void endOfFrame() override;

 private:
  using Key = std::pair<int32_t, int32_t>;
  ~XDSContainerImpl() override = default;
  bool valid(uint32_t index) const { return index < records_.size(); }
  template <typename T>
  int32_t field(uint32_t index, T XDSPacketRecord::*member) const {
    std::lock_guard<std::mutex> hold(lock_);
    return valid(index) ? static_cast<int32_t>(records_[index].*member) : 0;
  }
  mutable std::mutex lock_;

  std::vector<XDSPacketRecord> records_;
  std::vector<int32_t> xdsFrames_;
  std::map<Key, std::vector<size_t>> indexesByKey_;
  int32_t currentFrame_ = 0;
  std::map<Key, size_t> lastIndexByKey_;
};

// 0 with a new empty container (one reference), 2 for a null out, 1 when
// memory runs out.
TRVStatus createXDSContainer(XDSContainerImpl** out);

// The texts of a pass by frame; repeated texts are stored once.
class TextHolder final : public captions::CCTextConsumer {
 public:
  explicit TextHolder(std::wstring defaultText) : defaultText_(std::move(defaultText)) {}

  void text(const wchar_t* text, int32_t frame) override;
  // The frame's text, else the default; valid until the holder is cleared
  // or gains texts.
  const std::wstring& textAt(int32_t frame) const;
  // Appends the frame's text (else the default) to out while the holder's
  // lock is held, for readers on other threads than the one adding texts.
  void appendTo(std::wstring& out, int32_t frame) const;
  void clear();

 private:
  mutable std::mutex lock_;
  std::unordered_map<int32_t, size_t> byFrame_;
  std::vector<std::wstring> texts_;
  std::wstring defaultText_;
};

struct VChipSegment {
  int32_t system, rating, flags;
  uint32_t firstFrame, lastFrame;
};

// Rating segments over frame ranges, current and future.
class VChipSegmentsConsumer final : public captions::cea608::VChipConsumer {
 public:
  void startFrame(uint32_t frame) override { frame_ = static_cast<int32_t>(frame); }
  void rating(const captions::cea608::VChipRating* rating, bool future) override;
  void endOfFrame() override;

  uint32_t segmentCount(bool future) const;
  // 0 (system and rating -1) for an index out of range.
  uint32_t segmentFirstFrame(uint32_t index, bool future) const;
  uint32_t segmentLastFrame(uint32_t index, bool future) const;
  int32_t segmentFlags(uint32_t index, bool future) const;
  int32_t segmentSystem(uint32_t index, bool future) const;
  int32_t segmentRating(uint32_t index, bool future) const;

 private:
  const VChipSegment* segment(uint32_t index, bool future) const;
  template <typename T>
  T field(uint32_t index, bool future, T VChipSegment::*member, T absent) const;

  mutable std::mutex lock_;
  int32_t frame_ = 0;
  std::vector<VChipSegment> current_, future_;
};

}  // namespace vorlan::enginecaptions
