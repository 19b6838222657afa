/*
 * Decodes the captions carried in each sample's ancillary data and passes the sample on down the
 * filter chain. A frame's packet is split between the two CEA-608 fields and the CEA-708
 * transport, which update per-channel and per-service screens. Each screen reports its events to a
 * blocks generator, while the XML texts are sent from the screens once the frame is decoded.
 * Consumers arrive as property records. At the end of the stream the screens are reset, so
 * captions still showing are handed on before the end is passed along.
 */
#include "cc_decoder.h"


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

// The record holds a bare void pointer, so the sender must have stored it as exactly a T*. A
// pointer to a derived class is converted to T* first, or the cast here may land on the wrong
// address.
template <typename T>
T* objectAt(const TRVProperty& record, size_t offset) {
  return static_cast<T*>(record.read<void*>(offset));
}

}  // namespace

TRVCCDecoder::TRVCCDecoder() : trv::ChainFilter(trv::ChainAnswers{kStatusWrongPointer, true, false, true, kStatusOk}) {
  for (int32_t ch = 0; ch < kCea608Channels; ++ch) {
    // A generator keeps hold of its screen and the screen calls back into the generator, so each
    // pair shares one index and is unhooked in the destructor.
    cea608Blocks_[ch] = std::make_unique<CEA608BlocksGenerator>(cea608Screens_[ch]);
    cea608Screens_[ch].setEvents(cea608Blocks_[ch].get());
  }
  // Channels 0 and 1 travel in field 1, channels 2 and 3 in field 2, which is also the field that
  // carries XDS.
  field1_.setChannels(&cea608Screens_[0], &cea608Screens_[1]);
  field2_.setChannels(&cea608Screens_[2], &cea608Screens_[3]);
  field2_.setXDSProcessor(&xds_);
  // XDS data flows from xds_ to vchip_, and from there to both the XML output and this decoder,
  // which gets it in rating().
  xds_.addConsumer(&vchip_);
  vchip_.addConsumer(&vchipXml_);
  vchip_.addConsumer(this);
  for (int32_t s = 0; s < kCea708Services; ++s) {
    cea708Blocks_[s] = std::make_unique<CEA708BlocksGenerator>(cea708Screens_[s]);
    cea708Screens_[s].setEvents(cea708Blocks_[s].get());
    cea708Screens_[s].setAspectRatio(16.0f / 9.0f);
  }
}

TRVCCDecoder::~TRVCCDecoder() {
  // The screens go before their generators; they tell them nothing more.
  for (auto& screen : cea608Screens_) screen.setEvents(nullptr);
  for (auto& screen : cea708Screens_) screen.setEvents(nullptr);
  trv::safeRelease(&logger_);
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
    // Seconds per frame is the inverse of the rate: 30000/1001 gives 1001/30000, about 0.0334.
    // finishFrame advances the service delays by this much.
    frameSeconds_ = static_cast<float>(rateDenominator) / static_cast<float>(rateNumerator);
  }
  const int32_t aspectNumerator = info->getAspectRatioNumerator(), aspectDenominator = info->getAspectRatioDenominator();
  if (aspectNumerator > 0 && aspectDenominator > 0) {
    const float aspectRatio = static_cast<float>(aspectNumerator) / static_cast<float>(aspectDenominator);
    for (auto& screen : cea708Screens_) screen.setAspectRatio(aspectRatio);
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
      // A kind other than 0 or 1, an index out of range or a null object drops the record without
      // an error.
      if (target == nullptr || object == nullptr) break;
      target->addConsumer(static_cast<TRVCCTextConsumer*>(object));
      break;
    }
    case kPropCaptionBlockConsumer: {
      const int32_t kind = record.read<int32_t>(kKindOffset), index = record.read<int32_t>(kIndexOffset);
      auto* consumer = static_cast<TRVCCBlockConsumer*>(record.read<void*>(kKindObjectOffset));
      if (consumer == nullptr) break;
      if (kind == 0 && index >= 0 && index < kCea608Channels) cea608Blocks_[index]->addConsumer(consumer);
      if (kind == 1 && index >= 0 && index < kCea708Services) cea708Blocks_[index]->addConsumer(consumer);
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
      // captionLine_ stays negative until a caption line has been found. Until then the caller
      // gets 0 in the record together with kStatusNoData.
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
  // The generators and xds_ learn the frame number before any byte is decoded, so that what the
  // packet triggers is counted against this frame and not the previous one.
  for (auto& generator : cea608Blocks_) generator->setFrame(frame);
  for (auto& generator : cea708Blocks_) generator->setFrame(frame);
  xds_.startFrame(static_cast<uint32_t>(frame));

  TRVDataSample* data = sample->getData();
  const auto* buffer = data != nullptr ? static_cast<const uint8_t*>(data->getBuffer(0)) : nullptr;
  const int32_t size = data != nullptr ? data->getSize(0) : 0;
  if (buffer != nullptr && size >= kShortestAncBuffer) {
    int32_t offset = 0, payload = 0, line = -1;
    const bool found = trv::findCaptionAncPacket(buffer, size, &offset, &payload, &line) == 1;
    // The line is recorded even when no usable packet was found, and a frame without one keeps the
    // last line known.
    if (line >= 0) captionLine_ = line;
    if (found) captions::cea608::decodeCaptionPacket(buffer + offset, payload, &field1_, &field2_, &dtvcc_);
  }
  finishFrame(frame);
}

void TRVCCDecoder::finishFrame(int32_t frame) {
  // This runs for every decoded sample, with or without caption data, so that delays keep running
  // through frames that carry none. The texts are sent last and so show the screens as the whole
  // frame left them.
  for (auto& screen : cea708Screens_) screen.advanceDelay(frameSeconds_);
  xds_.endOfFrame();
  for (int32_t s = 0; s < kCea708Services; ++s) cea708Texts_[s].send(cea708Screens_[s], frame, cea708ServiceXml);
  for (int32_t ch = 0; ch < kCea608Channels; ++ch) cea608Texts_[ch].send(cea608Screens_[ch], frame, cea608ChannelXml);
}

TRVStatus TRVCCDecoder::process(TRVSample* sample) {
  // The two try blocks are separate so that a failure while decoding costs only this frame's
  // captions: the sample still goes to the next filter. A null sample is not decoded but is passed
  // on too.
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
  // The service number is itself the screen index, without a shift, so service 0 is dropped here,
  // as is any number from kCea708Services up.
  if (service < 1 || service >= kCea708Services) return;
  captions::cea708::parseCEA708ServiceBlock(data, size, &cea708Screens_[service]);
}

void TRVCCDecoder::rating(const captions::cea608::VChipRating* rating, bool future) {
  if (future || rating == nullptr) return;
  // Repeats are common, so only a change of system, rating or flags goes further. ratingSeen_ lets
  // the first rating through even if it equals the initial value of rating_.
  if (ratingSeen_ && rating->system == rating_.system && rating->rating == rating_.rating &&
      rating->flags == rating_.flags) {
    return;
  }
  ratingSeen_ = true;
  rating_ = *rating;
  if (next() == nullptr) return;
  // The record is sent without a payload: it tells the next filter that the rating changed, not
  // what it is.
  TRVProperty status = trv::makeProperty(kPropCaptionStatus);
  next()->setProperty(&status);
}

TRVStatus TRVCCDecoder::endOfStream(int32_t flag, int32_t status) {
  try {
    // Whatever is still on screen ends here: erasing each channel and
    // removing each service's windows hands it on.
    dtvcc_.finish();
    // The generators must still be attached here, since the resets reach them as screen events.
    for (auto& screen : cea608Screens_) screen.reset();
    for (auto& screen : cea708Screens_) screen.reset();
    for (auto& texts : cea708Texts_) texts.forget();
  } catch (...) {
  }
  // Stands outside the try block, so the end of the stream is passed on even when handing out the
  // last captions failed.
  return passEndOfStream(flag, status);
}

}  // namespace vorlan::ccdecoder
