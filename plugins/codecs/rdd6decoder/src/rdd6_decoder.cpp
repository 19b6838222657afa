#include "rdd6_decoder.h"

#include <utility>

#include "rdd6_info.h"
#include "trv/property.h"
#include "trv/property_ids.h"
#include "trv/sample.h"

namespace vorlan::rdd6plugin {

namespace {

constexpr const char* kUpdateFunction = "TRVRDD6Decoder::updateRdd6Xml";

// True when the bytes hold a sub-frame sync word before any end sync word.
bool holdsSubFrame(const uint8_t* data, int32_t size) {
  return rdd6::leadingSyncWord(data, static_cast<size_t>(size)) != 0;
}

}  // namespace

TRVRDD6Decoder::TRVRDD6Decoder()
    : trv::ChainFilter(trv::ChainAnswers{kStatusWrongPointer, true, false, true, kStatusOk}),
      kept_(std::make_shared<rdd6::Frame>()) {}

TRVRDD6Decoder::~TRVRDD6Decoder() {
  trv::safeRelease(&logger_);
  trv::safeRelease(&info_);
}

void TRVRDD6Decoder::takeProperty(const TRVProperty& record) {
  if (record.id() == kPropLogger) trv::holdReference(logger_, record.read<TRVLogger*>(kPropertyPayloadOffset));
}

void TRVRDD6Decoder::warn(const std::string& text) {
  if (logger_ != nullptr) logger_->log(kLogWarning, text.c_str(), this, kUpdateFunction, __LINE__);
}

void TRVRDD6Decoder::sendSettled() {
  if (next() == nullptr) return;
  TRVProperty record = trv::makeProperty(kPropRdd6Changed);
  try {
    next()->setProperty(&record);
  } catch (...) {
  }
}

TRVStatus TRVRDD6Decoder::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  const int32_t id = record->id();
  if (id != kPropRdd6Ready && id != kPropRdd6Info) return kStatusOk;
  std::lock_guard<std::mutex> guard(lock_);
  TRVStatus status = kStatusFileIsBusy;
  if (failed_) {
    if (id == kPropRdd6Ready) return kStatusDecodeFailed;
    status = kStatusOk;
  } else if (frameCounter_ >= kFramesWithoutMetadata && keptFrameEmpty()) {
    status = kStatusNoData;
  } else if (complete_) {
    status = kStatusOk;
  } else if (ended_) {
    status = kStatusNoData;
  }
  if (id == kPropRdd6Info && status == kStatusOk) record->write<TRVRDD6Info*>(kPropertyPayloadOffset, info_);
  return status;
}

void TRVRDD6Decoder::publish(std::shared_ptr<const rdd6::Frame> frame) {
  trv::safeRelease(&info_);
  info_ = new (std::nothrow) RDD6Info(std::move(frame));
}

bool TRVRDD6Decoder::followTexts(const rdd6::Frame& target) {
  const std::optional<std::vector<uint8_t>> chars = rdd6::descriptionCharacters(target);
  if (!chars) {
    warn("RDD-6 Dolby E complete data segment is malformed");
    return false;
  }
  if (chars->size() != texts_.size()) {
    if (!texts_.empty()) {
      warn("Cannot extract description text chars because RDD-6 program config has changed");
      return false;
    }
    texts_.assign(chars->size(), std::string());
    started_.assign(chars->size(), false);
    finished_.assign(chars->size(), false);
    silent_.assign(chars->size(), true);
  }
  bool complete = true;
  for (size_t i = 0; i < chars->size(); ++i) {
    const uint8_t c = (*chars)[i];
    if (c != 0) silent_[i] = false;
    if (c != 0 && !finished_[i]) {
      texts_[i] += static_cast<char>(c);
      if (started_[i]) {
        if (c == rdd6::kEndOfText) finished_[i] = true;
      } else if (c == rdd6::kStartOfText) {
        started_[i] = true;
      }
    }
    // A character of 0 says that no text is being sent: a program that has
    // sent nothing else has an empty text (our own encoder sends 0 all along
    // for one), settled once every program that does send a text has been
    // through a whole cycle of it.
    if (!finished_[i] && !silent_[i]) complete = false;
  }
  textsComplete_ = complete;
  return true;
}

bool TRVRDD6Decoder::updateRdd6Xml(const uint8_t* buffer) {
  rdd6::Frame scratch;
  const bool followOnly = kept_->complete();
  rdd6::Frame& target = followOnly ? scratch : *kept_;
  const rdd6::WarningSink sink = [this](const std::string& m) { warn(m); };
  const rdd6::PacketRef a = packets_[0];
  if (packets_.size() == 1) {
    if (!followOnly && !holdsSubFrame(buffer + a.offset, a.length)) {
      warn("ST-436 ANC data contains 1 RDD-6 line but could not parse a sub-frame");
      return false;
    }
    // What the packet itself brings decides: one that carries a first
    // sub-frame (alone or with the second) has its texts followed; one that
    // carries only a second sub-frame completes the frame and no more.
    rdd6::Frame got;
    if (!rdd6::parseFrame(got, buffer + a.offset, static_cast<size_t>(a.length), nullptr, 0, sink)) return false;
    if (got.first) {
      target = std::move(got);
    } else if (got.second) {
      target.second = std::move(got.second);
      return true;
    }
  } else {
    if (packets_.size() > 2) {
      warn("ST-436 ANC data contains " + std::to_string(packets_.size()) + " RDD-6 lines; only using the first 2");
    }
    // The two halves in the order of the frame, whatever their order in the buffer.
    rdd6::PacketRef first = a, second = packets_[1];
    if (rdd6::secondSubFrameFirst(buffer, first, second)) std::swap(first, second);
    if (!rdd6::parseFrame(target, buffer + first.offset, static_cast<size_t>(first.length), buffer + second.offset,
                          static_cast<size_t>(second.length), sink)) {
      return false;
    }
    if (!target.complete()) {
      warn("RDD-6 frame data is incomplete");
      return false;
    }
  }
  return followTexts(target);
}

bool TRVRDD6Decoder::takeSample(TRVSample* sample) {
  TRVDataSample* data = sample->getData();
  const auto* buffer = data != nullptr ? static_cast<const uint8_t*>(data->getBuffer(0)) : nullptr;
  if (buffer == nullptr) return false;
  rdd6::findMetadataPackets(buffer, data->getSize(0), packets_);
  if (packets_.empty()) return false;
  bool usable = false;
  try {
    usable = updateRdd6Xml(buffer);
  } catch (...) {
    usable = false;
  }
  if (!usable) {
    failed_ = true;
    publish(nullptr);
    return true;
  }
  // The info object is published only with both sub-frames: with one packet
  // a frame, the texts may be whole before the second sub-frame came.
  if (textsComplete_ && kept_->complete()) {
    complete_ = true;
    rdd6::setCollectedTexts(*kept_, texts_);
    publish(kept_);
    return true;
  }
  return false;
}

TRVStatus TRVRDD6Decoder::process(TRVSample* sample) {
  // The state changes under the lock its readers take; the next filter
  // hears of them after it is let go, free to ask for the new state.
  bool settled = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    try {
      if (sample != nullptr && !complete_ && !failed_) settled = takeSample(sample);
    } catch (...) {
      failed_ = true;
    }
    ++frameCounter_;
    if (frameCounter_ == kFramesWithoutMetadata && keptFrameEmpty() && !failed_) settled = true;
  }
  if (settled) sendSettled();
  try {
    return next() != nullptr ? next()->process(sample) : kStatusOk;
  } catch (...) {
    return kStatusOk;
  }
}

TRVStatus TRVRDD6Decoder::endOfStream(int32_t flag, int32_t status) {
  bool settled = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ended_ = true;
    settled = !complete_ && !failed_ && frameCounter_ < kFramesWithoutMetadata;
  }
  if (settled) sendSettled();
  return passEndOfStream(flag, status);
}

}  // namespace vorlan::rdd6plugin
