#include "vorlan/enginecaptions/xds_records.h"

#include <algorithm>
#include <new>

namespace vorlan::enginecaptions {

int32_t XDSContainerImpl::getPacketCountOf(int32_t xdsClass, int32_t xdsType) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = indexesByKey_.find({xdsClass, xdsType});
  return it == indexesByKey_.end() ? 0 : static_cast<int32_t>(it->second.size());
}

int32_t XDSContainerImpl::getPacketIndexOf(uint32_t n, int32_t xdsClass, int32_t xdsType) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = indexesByKey_.find({xdsClass, xdsType});
  if (it == indexesByKey_.end() || n >= it->second.size()) return static_cast<int32_t>(records_.size());
  return static_cast<int32_t>(it->second[n]);
}

void XDSContainerImpl::packet(const uint8_t* data, uint32_t length, uint8_t xdsClass, uint8_t xdsType) {
  if (data == nullptr && length != 0) return;
  std::lock_guard<std::mutex> hold(lock_);
  const Key key{xdsClass, xdsType};
  const auto last = lastIndexByKey_.find(key);
  if (last != lastIndexByKey_.end()) {
    const std::vector<uint8_t>& newest = records_[last->second].data;
    if (newest.size() == length && std::equal(newest.begin(), newest.end(), data)) return;
  }
  records_.push_back({std::vector<uint8_t>(data, data + length), currentFrame_, currentFrame_, xdsClass, xdsType});
  lastIndexByKey_[key] = records_.size() - 1;
  indexesByKey_[key].push_back(records_.size() - 1);
}

void XDSContainerImpl::pairSeen() {
  std::lock_guard<std::mutex> hold(lock_);
  if (xdsFrames_.empty() || xdsFrames_.back() != currentFrame_) xdsFrames_.push_back(currentFrame_);
}

void XDSContainerImpl::endOfFrame() {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [key, index] : lastIndexByKey_) records_[index].endFrame = currentFrame_;
}

TRVStatus createXDSContainer(XDSContainerImpl** out) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = new (std::nothrow) XDSContainerImpl();
  return *out == nullptr ? kStatusOutOfMemory : kStatusOk;
}

void TextHolder::text(const wchar_t* text, int32_t frame) {
  if (text == nullptr) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (texts_.empty() || texts_.back() != text) texts_.emplace_back(text);
  byFrame_[frame] = texts_.size() - 1;
}

const std::wstring& TextHolder::textAt(int32_t frame) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = byFrame_.find(frame);
  return it == byFrame_.end() ? defaultText_ : texts_[it->second];
}

void TextHolder::appendTo(std::wstring& out, int32_t frame) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = byFrame_.find(frame);
  out += it == byFrame_.end() ? defaultText_ : texts_[it->second];
}

void TextHolder::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  byFrame_.clear();
  texts_.clear();
}

void VChipSegmentsConsumer::rating(const captions::cea608::VChipRating* rating, bool future) {
  if (rating == nullptr) return;
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<VChipSegment>& list = future ? future_ : current_;
  if (!list.empty() && list.back().system == rating->system && list.back().rating == rating->rating &&
      list.back().flags == rating->flags) {
    return;
  }
  const auto frame = static_cast<uint32_t>(frame_);
  list.push_back({rating->system, rating->rating, rating->flags, frame, frame});
}

void VChipSegmentsConsumer::endOfFrame() {
  std::lock_guard<std::mutex> hold(lock_);
  for (std::vector<VChipSegment>* list : {&current_, &future_}) {
    if (!list->empty()) list->back().lastFrame = static_cast<uint32_t>(frame_);
  }
}

const VChipSegment* VChipSegmentsConsumer::segment(uint32_t index, bool future) const {
  const std::vector<VChipSegment>& list = future ? future_ : current_;
  return index < list.size() ? &list[index] : nullptr;
}

uint32_t VChipSegmentsConsumer::segmentCount(bool future) const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<uint32_t>((future ? future_ : current_).size());
}

template <typename T>
T VChipSegmentsConsumer::field(uint32_t index, bool future, T VChipSegment::*member, T absent) const {
  std::lock_guard<std::mutex> hold(lock_);
  const VChipSegment* s = segment(index, future);
  return s != nullptr ? s->*member : absent;
}

uint32_t VChipSegmentsConsumer::segmentFirstFrame(uint32_t index, bool future) const {
  return field(index, future, &VChipSegment::firstFrame, 0u);
}
uint32_t VChipSegmentsConsumer::segmentLastFrame(uint32_t index, bool future) const {
  return field(index, future, &VChipSegment::lastFrame, 0u);
}
int32_t VChipSegmentsConsumer::segmentFlags(uint32_t index, bool future) const {
  return field(index, future, &VChipSegment::flags, 0);
}
int32_t VChipSegmentsConsumer::segmentSystem(uint32_t index, bool future) const {
  return field(index, future, &VChipSegment::system, -1);
}
int32_t VChipSegmentsConsumer::segmentRating(uint32_t index, bool future) const {
  return field(index, future, &VChipSegment::rating, -1);
}

}  // namespace vorlan::enginecaptions
