/*
 * Feeds samples on their way down a filter chain with metadata taken from an info object. Property
 * calls only store that object, a logger and the mode; the first process call runs setUp, which
 * copies the object's frame and starts the sequence on the copy. From then on encode hands a
 * sample to generate, which builds a replacement, or to rewrite, which edits the sample's own
 * buffer. Both serialize the shared frame_ after the sequence has written its fields into it. One
 * failure sets failed_, and later samples pass through untouched.
 */
#include "rdd6_encoder.h"

#include <cstring>
#include <utility>

#include "trv/glue/sample.h"
#include "trv/property.h"
#include "trv/property_ids.h"
#include "trv/sample.h"

namespace vorlan::rdd6plugin {

namespace {

constexpr size_t kLargestPayload = 255;

// A sub-frame as one packet carries it, with the end sync word when asked.
bool subFrameBytes(const std::optional<rdd6::SubFrame>& sub, uint16_t syncWord, bool endSync,
                   std::vector<uint8_t>& out) {
  out.clear();
  if (!sub || !sub->appendBytes(syncWord, out)) return false;
  if (endSync) {
    out.push_back(rdd6::kEndFrameSync >> 8);
    out.push_back(rdd6::kEndFrameSync & 0xff);
  }
  return true;
}

}  // namespace

TRVRDD6Encoder::TRVRDD6Encoder()
    : trv::ChainFilter(trv::ChainAnswers{kStatusWrongPointer, true, false, true, kStatusOk}) {}

TRVRDD6Encoder::~TRVRDD6Encoder() {
  trv::safeRelease(&info_);
  trv::safeRelease(&logger_);
}

// The info object is checked before the base class sees the record, so a refused one does not
// replace the one already held. An exception from isValid counts as invalid.
TRVStatus TRVRDD6Encoder::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() == kPropRdd6Info) {
    auto* info = record->read<TRVRDD6Info*>(kPropertyPayloadOffset);
    try {
      if (info == nullptr || !info->isValid()) return kStatusWrongData;
    } catch (...) {
      return kStatusWrongData;
    }
  }
  return ChainFilter::setProperty(record);
}

void TRVRDD6Encoder::takeProperty(const TRVProperty& record) {
  switch (record.id()) {
    case kPropLogger:
      trv::holdReference(logger_, record.read<TRVLogger*>(kPropertyPayloadOffset));
      break;
    case kPropRdd6Info:
      trv::holdReference(info_, record.read<TRVRDD6Info*>(kPropertyPayloadOffset));
      break;
    case kPropRdd6Enable:
      // Zero selects rewrite mode, any other byte generate mode.
      rewriteMode_ = record.read<uint8_t>(kPropertyPayloadOffset) == 0;
      break;
    default:
      break;
  }
}

TRVStatus TRVRDD6Encoder::getProperty(TRVProperty* record) {
  return record == nullptr ? kStatusWrongPointer : kStatusOk;
}

// Runs once, so an info object that arrives after the first process call is held but its frame is
// not taken up.
void TRVRDD6Encoder::setUp() {
  if (info_ == nullptr) return;
  TRVProperty record = trv::makeProperty(kPropRdd6Metadata);
  // Cleared first, so an object that answers OK without writing a pointer counts as having no
  // frame.
  record.write<const void*>(kPropertyPayloadOffset, nullptr);
  const void* frame = nullptr;
  if (info_->getProperty(&record) == kStatusOk) frame = record.read<const void*>(kPropertyPayloadOffset);
  if (frame == nullptr) {
    failed_ = true;
    return;
  }
  frame_ = *static_cast<const rdd6::Frame*>(frame);
  sequence_ = rdd6::Sequence(*frame_);
  failed_ = false;
}

TRVSample* TRVRDD6Encoder::generate(TRVSample* sample) {
  sequence_.update(*frame_);
  if (!frame_->first) return nullptr;
  const bool withSecond = frame_->second.has_value();
  if (!subFrameBytes(frame_->first, rdd6::kFirstSubFrameSync, !withSecond, first_)) return nullptr;
  // Emptied even when unused, because the size check below reads it.
  second_.clear();
  if (withSecond && !subFrameBytes(frame_->second, rdd6::kSecondSubFrameSync, true, second_)) return nullptr;
  // A packet's length byte cannot describe more.
  if (first_.size() > kLargestPayload || second_.size() > kLargestPayload) return nullptr;
  data_.clear();
  rdd6::appendMetadataPacket(data_, rdd6::kFirstSubFrameLine, first_);
  if (withSecond) rdd6::appendMetadataPacket(data_, rdd6::kSecondSubFrameLine, second_);

  const uint32_t size = static_cast<uint32_t>(data_.size());
  TRVDataSample* data = nullptr;
  if (trv::createWritableDataSample(&data, nullptr, &size, &size, 1, nullptr, nullptr) != kStatusOk) {
    return nullptr;
  }
  std::memcpy(data->getBuffer(0), data_.data(), size);
  TRVSample* made = nullptr;
  // Only the ancillary part is new; video, audio, timing and the rest come from the incoming
  // sample.
  trv::createSample(&made, sample->getVideo(), sample->getAudio(), data, sample->getExtra(), sample->getType(),
                    sample->getValue(), sample->getRateDenominator(), sample->getFrameNumber(),
                    sample->getTimecode());
  data->release();
  if (made != nullptr) sequence_.advance();
  return made;
}

bool TRVRDD6Encoder::rewrite(TRVSample* sample) {
  TRVDataSample* data = sample->getData();
  auto* buffer = data != nullptr ? static_cast<uint8_t*>(data->getBuffer(0)) : nullptr;
  if (buffer == nullptr) return false;
  rdd6::findMetadataPackets(buffer, data->getSize(0), packets_);
  if (packets_.empty() || packets_.size() > 2) return false;
  const bool two = packets_.size() == 2;
  // Each packet gets the half of the frame it carries now, as its own sync
  // word tells; a packet that opens with neither (a placeholder) goes by
  // the parity of the frame count: first sub-frames on even frames.
  bool firstHalf = frameCounter_ % 2 == 0;
  if (!two) {
    const uint16_t word = rdd6::leadingSyncWord(buffer + packets_[0].offset, static_cast<size_t>(packets_[0].length));
    if (word != 0) firstHalf = word == rdd6::kFirstSubFrameSync;
  }
  // The sequence moves with the first sub-frames; a second one goes out
  // with the fields of the first before it, or with the sequence's start
  // when it comes ahead of any.
  if (two || firstHalf || !updated_) sequence_.update(*frame_);
  updated_ = true;
  // Lengths must match exactly, since only payload bytes are replaced and the packet's own length
  // field stays as it is.
  auto fits = [](const std::vector<uint8_t>& bytes, const rdd6::PacketRef& p) {
    return bytes.size() == static_cast<size_t>(p.length);
  };
  // Every packet is checked before any is written.
  if (two) {
    rdd6::PacketRef a = packets_[0], b = packets_[1];
    // After the swap a is the packet for the first sub-frame, whatever the buffer order.
    if (rdd6::secondSubFrameFirst(buffer, a, b)) std::swap(a, b);
    if (!subFrameBytes(frame_->first, rdd6::kFirstSubFrameSync, false, first_) || !fits(first_, a)) {
      return false;
    }
    if (!subFrameBytes(frame_->second, rdd6::kSecondSubFrameSync, true, second_) || !fits(second_, b)) {
      return false;
    }
    std::memcpy(buffer + a.offset, first_.data(), first_.size());
    std::memcpy(buffer + b.offset, second_.data(), second_.size());
  } else {
    const auto& sub = firstHalf ? frame_->first : frame_->second;
    // When the frame lacks this half, the packet keeps its bytes and the call still succeeds.
    if (sub) {
      // A lone packet closes with the end sync word, so an n-byte sub-frame needs a packet of n +
      // 2 bytes.
      if (!subFrameBytes(sub, firstHalf ? rdd6::kFirstSubFrameSync : rdd6::kSecondSubFrameSync, true, first_) ||
          !fits(first_, packets_[0])) {
        return false;
      }
      std::memcpy(buffer + packets_[0].offset, first_.data(), first_.size());
    }
  }
  if (two || firstHalf) sequence_.advance();
  return true;
}

TRVStatus TRVRDD6Encoder::process(TRVSample* sample) {
  // Without metadata to write a frame is only counted and passed on.
  if (!setupPending_ && (!frame_ || sample == nullptr || failed_)) {
    ++frameCounter_;
    return passSample(sample, kStatusOk);
  }
  return encode(sample);
}

TRVStatus TRVRDD6Encoder::encode(TRVSample* sample) {
  TRVSample* made = nullptr;
  try {
    if (setupPending_) {
      // Cleared before the call, so a setUp that throws is not tried again.
      setupPending_ = false;
      setUp();
    }
    if (frame_ && sample != nullptr && !failed_) {
      bool ok = false;
      if (rewriteMode_) {
        ok = rewrite(sample);
      } else {
        made = generate(sample);
        ok = made != nullptr;
      }
      if (!ok) {
        // The error is reported for this sample alone, which is neither counted nor passed on.
        failed_ = true;
        return kStatusEncodeFailed;
      }
    }
  } catch (...) {
    if (made != nullptr) made->release();
    failed_ = true;
    return kStatusEncodeFailed;
  }
  ++frameCounter_;
  const TRVStatus status = passSample(made != nullptr ? made : sample, kStatusOk);
  // Drops the reference generate returned, once the chain has finished with the call.
  if (made != nullptr) made->release();
  return status;
}

}  // namespace vorlan::rdd6plugin
