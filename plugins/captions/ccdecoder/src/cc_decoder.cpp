#include "cc_decoder.h"

#include <climits>

#include "trv/file_info.h"
#include "trv/glue/captions.h"
#include "trv/property.h"
#include "trv/property_ids.h"
#include "trv/sample.h"
#include "screen_xml.h"
#include "vorlan/captions/cea608_cdp_pairs.h"
#include "vorlan/captions/cea708_service_block.h"

namespace vorlan::ccdecoder {

namespace {

// Buffers shorter than this hold no ANC packet header and leave the
// recorded caption line as it was.
constexpr int32_t kShortestAncBuffer = trv::kAncHeaderSize + 1;

// Offsets of the consumer records' payloads.
constexpr size_t kKindOffset = 4, kIndexOffset = 8, kKindObjectOffset = 12;

template <typename T>
T* objectAt(const TRVProperty& record, size_t offset) {
  return static_cast<T*>(record.read<void*>(offset));
}

}  // namespace

TRVCCDecoder::TRVCCDecoder() : trv::ChainFilter(trv::ChainAnswers{kStatusWrongPointer, true, false, true, kStatusOk}) {
  for (int32_t ch = 0; ch < kCea608Channels; ++ch) {
    cea608_[ch] = std::make_unique<enginecaptions::CEA608BlocksGenerator>(cea608Lists_[ch]);
    cea608_[ch]->setChannel(ch);
    cea608Outputs_[ch] = std::make_unique<CaptionOutputs>(cea608Lists_[ch], true);
    cea608Fanouts_[ch] = std::make_unique<Cea608Fanout>(cea608_[ch].get());
  }
  field1_.setChannels(cea608Fanouts_[0].get(), cea608Fanouts_[1].get());
  field2_.setChannels(cea608Fanouts_[2].get(), cea608Fanouts_[3].get());
  field2_.setXDSProcessor(&xds_);
  xds_.addConsumer(&vchip_);
  vchip_.addConsumer(&vchipXml_);
  vchip_.addConsumer(this);
  for (int32_t s = 0; s < kCea708Services; ++s) {
    cea708Outputs_[s] = std::make_unique<CaptionOutputs>(cea708Lists_[static_cast<uint8_t>(s)], false);
    cea708Outputs_[s]->setForget(
        [this, s](size_t count) { return cea708_->forgetFront(static_cast<uint8_t>(s), count); });
  }
  makeServices();
}

TRVCCDecoder::~TRVCCDecoder() { trv::safeRelease(&logger_); }

void TRVCCDecoder::makeServices() {
  for (auto& [service, list] : cea708Lists_) list.clear();
  for (auto& outputs : cea708Outputs_) {
    if (outputs) outputs->listCleared();
  }
  cea708_ = std::make_unique<enginecaptions::CEA708Services>(cea708Lists_, aspectRatio_);
  for (int32_t s = 0; s < kCea708Services; ++s) {
    cea708Screens_[s].reset();
    cea708Screens_[s].setAspectRatio(aspectRatio_);
    cea708Texts_[s].forget();
  }
}

CaptionOutputs* TRVCCDecoder::outputs(int32_t kind, int32_t index) {
  if (kind == 0 && index >= 0 && index < kCea608Channels) return cea608Outputs_[index].get();
  if (kind == 1 && index >= 0 && index < kCea708Services) return cea708Outputs_[index].get();
  return nullptr;
}

ScreenText* TRVCCDecoder::texts(int32_t kind, int32_t index) {
  if (kind == 0 && index >= 0 && index < kCea608Channels) return &cea608Texts_[index];
  if (kind == 1 && index >= 0 && index < kCea708Services) return &cea708Texts_[index];
  return nullptr;
}

void TRVCCDecoder::takeFileInfo(const TRVProperty& record) {
  auto* info = objectAt<TRVFileInfo>(record, kPropertyPayloadOffset);
  if (info == nullptr) return;
  // A rate or an aspect ratio with a 0 in it is no rate: the last one holds.
  const int32_t rateNumerator = info->getRateNumerator(), rateDenominator = info->getRateDenominator();
  if (rateNumerator > 0 && rateDenominator > 0) {
    frameSeconds_ = static_cast<float>(rateDenominator) / static_cast<float>(rateNumerator);
  }
  const int32_t aspectNumerator = info->getAspectRatioNumerator(), aspectDenominator = info->getAspectRatioDenominator();
  if (aspectNumerator > 0 && aspectDenominator > 0) {
    aspectRatio_ = static_cast<float>(aspectNumerator) / static_cast<float>(aspectDenominator);
    makeServices();
  }
}

void TRVCCDecoder::takeProperty(const TRVProperty& record) {
  switch (record.id()) {
    case kPropFileInfo:
      takeFileInfo(record);
      break;
    case kPropCaptionConsumer:
      if (auto* consumer = objectAt<captions::cea608::XDSConsumer>(record, kPropertyPayloadOffset)) {
        xds_.addConsumer(consumer);
      }
      break;
    case kPropCaptionXmlConsumer: {
      const int32_t kind = record.read<int32_t>(kKindOffset), index = record.read<int32_t>(kIndexOffset);
      ScreenText* target = texts(kind, index);
      void* object = record.read<void*>(kKindObjectOffset);
      if (target == nullptr || object == nullptr) break;
      target->addConsumer(static_cast<TRVCCTextConsumer*>(object));
      // A channel's screen is kept from its first text consumer on, as a
      // decoder tuned in then would see it.
      if (kind == 0) cea608Fanouts_[index]->setSecond(&cea608Screens_[index]);
      break;
    }
    case kPropCaptionBlockConsumer: {
      CaptionOutputs* target = outputs(record.read<int32_t>(kKindOffset), record.read<int32_t>(kIndexOffset));
      void* object = record.read<void*>(kKindObjectOffset);
      if (target != nullptr && object != nullptr) target->addBlockConsumer(static_cast<TRVCCBlockConsumer*>(object));
      break;
    }
    case kPropLogger:
      trv::holdReference(logger_, objectAt<TRVLogger>(record, kPropertyPayloadOffset));
      break;
    case kPropXdsConsumer:
      if (auto* consumer = objectAt<captions::cea608::VChipConsumer>(record, kPropertyPayloadOffset)) {
        vchip_.addConsumer(consumer);
      }
      break;
    case kPropXdsXmlConsumer:
      if (auto* consumer = objectAt<TRVCCTextConsumer>(record, kPropertyPayloadOffset)) {
        vchipXml_.addTextConsumer(consumer);
      }
      break;
    default:
      break;
  }
}

TRVStatus TRVCCDecoder::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  try {
    if (record->id() == kPropCaptionChannel) {
      record->write<int64_t>(kPropertyPayloadOffset, captionLine_ < 0 ? 0 : captionLine_);
      return captionLine_ < 0 ? kStatusNoData : kStatusOk;
    }
    return next() != nullptr ? next()->getProperty(record) : kStatusOk;
  } catch (...) {
    return kStatusOk;
  }
}

void TRVCCDecoder::decodeFrame(TRVSample* sample) {
  const int32_t frame = sample->getFrameNumber();
  for (auto& generator : cea608_) generator->setFrame(frame);
  cea708_->setFrame(frame);
  xds_.startFrame(static_cast<uint32_t>(frame));

  TRVDataSample* data = sample->getData();
  const auto* buffer = data != nullptr ? static_cast<const uint8_t*>(data->getBuffer(0)) : nullptr;
  const int32_t size = data != nullptr ? data->getSize(0) : 0;
  if (buffer != nullptr && size >= kShortestAncBuffer) {
    int32_t offset = 0, payload = 0, line = -1;
    const bool found = trv::findCaptionAncPacket(buffer, size, &offset, &payload, &line) == 1;
    if (line >= 0) captionLine_ = line;
    if (found) captions::cea608::decodeCaptionPacket(buffer + offset, payload, &field1_, &field2_, &dtvcc_);
  }
  finishFrame(frame);
}

void TRVCCDecoder::finishFrame(int32_t frame) {
  cea708_->advanceDelay(frameSeconds_);
  for (auto& screen : cea708Screens_) screen.advanceDelay(frameSeconds_);
  for (auto& generator : cea608_) generator->endOfFrame();
  xds_.endOfFrame();
  for (int32_t s = 0; s < kCea708Services; ++s) {
    cea708Texts_[s].send(cea708Screens_[s], frame, cea708ServiceXml);
    cea708Outputs_[s]->emitFinished(false, frame);
  }
  for (int32_t ch = 0; ch < kCea608Channels; ++ch) {
    cea608Texts_[ch].send(cea608Screens_[ch], frame, cea608ChannelXml);
    cea608Outputs_[ch]->emitFinished(false, frame);
  }
}

TRVStatus TRVCCDecoder::process(TRVSample* sample) {
  try {
    if (sample != nullptr) decodeFrame(sample);
  } catch (...) {
  }
  try {
    return next() != nullptr ? next()->process(sample) : kStatusOk;
  } catch (...) {
    return kStatusOk;
  }
}

void TRVCCDecoder::serviceBlock(uint8_t service, const uint8_t* data, int32_t size) {
  if (service < 1 || service >= kCea708Services) return;
  cea708_->serviceBlock(service, data, size);
  if (cea708Texts_[service].hasConsumers())
    captions::cea708::parseCEA708ServiceBlock(data, size, &cea708Screens_[service]);
}

void TRVCCDecoder::rating(const captions::cea608::VChipRating* rating, bool future) {
  if (future || rating == nullptr) return;
  if (ratingSeen_ && rating->system == rating_.system && rating->rating == rating_.rating &&
      rating->flags == rating_.flags) {
    return;
  }
  ratingSeen_ = true;
  rating_ = *rating;
  if (next() == nullptr) return;
  TRVProperty status = trv::makeProperty(kPropCaptionStatus);
  next()->setProperty(&status);
}

TRVStatus TRVCCDecoder::endOfStream(int32_t flag, int32_t status) {
  try {
    dtvcc_.finish();
    for (auto& generator : cea608_) generator->closeBlock(true);
    cea708_->flushAll();
    for (auto& service : cea708Outputs_) service->emitFinished(true, INT32_MAX);
    for (auto& channel : cea608Outputs_) channel->emitFinished(true, INT32_MAX);
    for (auto& generator : cea608_) generator->reset();
    for (auto& screen : cea608Screens_) screen.reset();
    makeServices();
  } catch (...) {
  }
  return passEndOfStream(flag, status);
}

}  // namespace vorlan::ccdecoder
