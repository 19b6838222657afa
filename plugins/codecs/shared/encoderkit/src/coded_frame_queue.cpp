#include "encoderkit/coded_frame_queue.h"

#include <algorithm>
#include <cstring>

#include <trv/glue/sample.h>

namespace trv::codecs {

void CodedFrameQueue::clear() {
  for (TRVSample* s : inputs_) s->release();
  inputs_.clear();
  for (TRVDataSample* d : coded_) d->release();
  coded_.clear();
  std::fill(std::begin(ring_), std::end(ring_), RingEntry{});
  ringRead_ = ringWrite_ = 0;
}

void CodedFrameQueue::addInput(TRVSample* sample) {
  sample->addRef();
  inputs_.push_back(sample);
}

void CodedFrameQueue::addCoded(TRVDataSample* coded, const CodedFrameInfo& info) {
  coded->setMetadata(kMetaCodedFrame, &info, sizeof(info));
  coded_.push_back(coded);
  const int64_t position = ((ringWrite_ + info.temporalOffset) % kRing + kRing) % kRing;
  ring_[position] = {-info.temporalOffset, true};
  ringWrite_ = (ringWrite_ + 1) % kRing;
}

TRVStatus CodedFrameQueue::sendFront(TRVFilter* next) {
  if (!ring_[ringRead_].filled || coded_.empty() || inputs_.empty()) return kStatusNeedMoreData;
  const int32_t temporalOffset = ring_[ringRead_].value;
  ring_[ringRead_].filled = false;
  ringRead_ = (ringRead_ + 1) % kRing;
  TRVDataSample* coded = coded_.front();
  coded_.pop_front();
  TRVSample* input = inputs_.front();
  inputs_.pop_front();
  CodedFrameInfo info;
  std::memcpy(&info, coded->getMetadata(kMetaCodedFrame), sizeof(info));
  info.value16 = temporalOffset;
  coded->setMetadata(kMetaCodedFrame, &info, sizeof(info));
  TRVStatus status = kStatusOk;
  if (next != nullptr) {
    TRVSample* out = nullptr;
    status = createSample(&out, coded, input->getAudio(), input->getData(), input->getExtra(), input->getType(),
                          input->getValue(), input->getRateDenominator(), input->getFrameNumber(),
                          input->getTimecode());
    if (status == kStatusOk && out != nullptr) {
      status = next->process(out);
      out->release();
    }
  }
  input->release();
  coded->release();
  return status;
}

TRVStatus CodedFrameQueue::sendReady(TRVFilter* next) {
  TRVStatus status = kStatusOk;
  while (status == kStatusOk && !coded_.empty()) status = sendFront(next);
  return status == kStatusOk ? kStatusNeedMoreData : status;
}

}  // namespace trv::codecs
