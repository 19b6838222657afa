#include "ffvideodecoder/ff_video_decoder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/property_payloads.h>
#include <trv/sample.h>

#include "hevc_config.h"
#include "vorlan/bitstream/mpeg2_picture_analysis.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace trv::codecs {
namespace {

constexpr int kMaxThreads = 16;

bool isTenBit(const AVCodecContext* c, int format) {
  return c->bits_per_raw_sample == 10 || format == AV_PIX_FMT_YUV420P10LE || format == AV_PIX_FMT_YUV422P10LE ||
         format == AV_PIX_FMT_YUV444P10LE;
}

// FFmpeg's fast bilinear conversion leaves the luma alone only for 8-bit
// pictures whose chroma is already at most half the width; the luma of any
// other (more bits, 4:4:4) it resamples as well, by up to a fifth of the
// range at edges. Those take the exact bilinear conversion.
int scalerFlags(int format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return d != nullptr && d->comp[0].depth <= 8 && d->log2_chroma_w >= 1 ? SWS_FAST_BILINEAR : SWS_BILINEAR;
}

// A hardware decoder can open without its device and fail every picture
// after: it is tried only when one of its devices can be made.
bool deviceAvailable(const AVCodec* codec) {
  if ((codec->capabilities & (AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_HYBRID)) == 0) return true;
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
    if (config == nullptr) return false;
    if (config->device_type == AV_HWDEVICE_TYPE_NONE) continue;
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, config->device_type, nullptr, nullptr, 0) >= 0) {
      av_buffer_unref(&device);
      return true;
    }
  }
}

constexpr int kMpeg2I = 1, kMpeg2P = 2, kMpeg2B = 3;

// What FFmpeg reads of an MPEG-2 packet before its first picture's slices:
// sequence and GOP headers count only before the first picture header (it
// ignores them after one), and a field that runs past the packet reads as
// the zeros of its padding.
struct Mpeg2Headers {
  bool sequence = false;
  int closedGop = -1;   // of the last GOP header; -1 without one
  int pictureType = 0;  // of the first picture header; 0 without one
};

Mpeg2Headers mpeg2Headers(const uint8_t* data, size_t size) {
  namespace bs = vorlan::bitstream;
  constexpr uint32_t kSequence = 0x000001B3, kGop = 0x000001B8, kPicture = 0x00000100;
  Mpeg2Headers out;
  bs::BitReader reader;
  bs::bitReaderInit(&reader, data, uint32_t(std::min<size_t>(size, UINT32_MAX)));
  bs::Mpeg2SequenceHeader sequence;
  while (!bs::bitReaderAtEnd(&reader)) {
    bs::bitReaderNextStartCode(&reader);
    if (bs::bitReaderAtEnd(&reader)) break;
    const uint32_t code = bs::bitReaderReadStartCode(&reader);
    if (code == kSequence) {
      out.sequence = true;
    } else if (code == kGop) {
      // broken_link, after closed_gop, FFmpeg only logs.
      bs::Mpeg2GopHeader gop;
      bs::mpeg2ParseGopHeader(&reader, &gop, &sequence);
      out.closedGop = gop.closedGop;
    } else if (code == kPicture) {
      bs::Mpeg2PictureHeader picture;
      bs::mpeg2ParsePictureHeader(&reader, &picture, &sequence);
      out.pictureType = picture.pictureCodingType;
      break;
    }
  }
  return out;
}

}  // namespace

FFVideoDecoder::FFVideoDecoder(const FFDecoderTraits& traits)
    : ChainFilter({.missingRecord = kStatusWrongPointer, .caught = kStatusDecodeFailed}), traits_(traits) {}

FFVideoDecoder::~FFVideoDecoder() {
  releasePending();
  safeRelease(&logger_);
}

void FFVideoDecoder::releasePending() {
  for (TRVSample* s : pending_) s->release();
  pending_.clear();
}

void FFVideoDecoder::takeProperty(const TRVProperty& record) {
  if (record.id() == kPropDrain && traits_.drainsOnRequest) {
    if (record.read<int32_t>(4) != 0) {
      // Pictures lost at a drain within the stream end the stream failed.
      const TRVStatus drained = drain();
      if (drainFailure_ == kStatusOk) drainFailure_ = drained;
    }
    releasePending();
  } else if (record.id() == kPropLogger) {
    holdReference(logger_, record.read<TRVLogger*>(4));
  } else if (record.id() == kPropPixelFormat) {
    announcedFormat_ = record.read<int32_t>(4);
  } else if (record.id() == kPropCodecPrivateData && traits_.takesPrivateData) {
    const uint32_t length = std::min<uint32_t>(record.read<uint32_t>(4), prop::kMaxCodecPrivateBytes);
    std::vector<uint8_t> config(record.bytes + 8, record.bytes + 8 + length);
    // An encoder's settings SEI can make an hvcC longer than a record holds;
    // the parameter sets before it still open the codec.
    if (traits_.codecId == AV_CODEC_ID_HEVC) config = wholeHevcConfig(config.data(), config.size());
    privateLength_ = uint32_t(config.size());
    config.resize(config.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    privateData_ = std::move(config);
    open_ = open();
  }
}

TRVStatus FFVideoDecoder::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (traits_.answers == PropertyAnswers::kNothing) return kStatusOk;
  if (traits_.answers == PropertyAnswers::kGeometryOnceKnown) {
    if (record->id() != kPropFrameGeometry || firstPicturePending_) return kStatusUnsupportedProperty;
    record->put(prop::FrameGeometry{kPropFrameGeometry, width_, height_, interlaced_ ? 1 : 0});
    return kStatusOk;
  }
  switch (record->id()) {
    case kPropPixelFormat:
      record->write<int64_t>(4, firstPicturePending_ ? 0 : outputFormat_);
      return kStatusOk;
    case kPropFrameGeometry:
      record->put(prop::FrameGeometry{kPropFrameGeometry, width_, height_, interlaced_ ? 1 : 0});
      return kStatusOk;
    case kPropProfileLevel:
      // Before a context is open the profile and level are FFmpeg's unknowns.
      record->put(prop::ProfileLevel{kPropProfileLevel, context_ ? context_->profile : FF_PROFILE_UNKNOWN,
                                     context_ ? context_->level : FF_LEVEL_UNKNOWN});
      return kStatusOk;
    default:
      return kStatusUnsupportedProperty;
  }
}

bool FFVideoDecoder::openContext(const AVCodec* codec, bool softwareThreads) {
  if (!deviceAvailable(codec)) return false;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (c == nullptr) return false;
  std::shared_ptr<AVCodecContext> context(c, [](AVCodecContext* p) {
    p->extradata = nullptr;  // the private data stays ours
    p->extradata_size = 0;
    avcodec_free_context(&p);
  });
  if (traits_.takesPrivateData) {
    if (codec->capabilities & AV_CODEC_CAP_TRUNCATED) c->flags |= AV_CODEC_FLAG_TRUNCATED;
    if (privateLength_ > 0) {
      c->extradata = privateData_.data();
      c->extradata_size = static_cast<int>(privateLength_);
    }
  }
  // Pictures are matched with their samples by position: one that H.264
  // decodes from a start at an open-GOP key frame (the leading B-pictures
  // that refer to the GOP before it) is output concealed rather than dropped,
  // so that every later picture still goes with its own sample.
  if (traits_.codecId == AV_CODEC_ID_H264) c->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
  if (softwareThreads) {
    c->thread_count = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads);
    c->thread_type = FF_THREAD_FRAME;
  }
  if (avcodec_open2(c, codec, nullptr) < 0) return false;
  context_ = std::move(context);
  return true;
}

bool FFVideoDecoder::open() {
  av_log_set_level(AV_LOG_INFO);
  AVPacket* p = av_packet_alloc();
  packet_ = p != nullptr ? std::shared_ptr<AVPacket>(p, [](AVPacket* q) { av_packet_free(&q); }) : nullptr;
  releasePending();  // pictures of an earlier context never come out
  context_.reset();
  restartCounting();
  mpeg2ClosedGop_ = false;  // a new context has seen no GOP header
  if (traits_.decoderNames.empty()) {
    const AVCodec* codec = avcodec_find_decoder(traits_.codecId);
    if (codec != nullptr) openContext(codec, false);
  } else {
    for (const char* name : traits_.decoderNames) {
      const AVCodec* codec = avcodec_find_decoder_by_name(name);
      if (codec == nullptr) continue;
      // The last name is the software decoder, the one that gets threads.
      const bool software = traits_.frameThreads && name == traits_.decoderNames.back();
      if (openContext(codec, software)) break;
    }
  }
  AVFrame* f = av_frame_alloc();
  frame_ = f != nullptr ? std::shared_ptr<AVFrame>(f, [](AVFrame* q) { av_frame_free(&q); }) : nullptr;
  return context_ && frame_ && packet_;
}

TRVStatus FFVideoDecoder::process(TRVSample* sample) {
  try {
    TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
    if (video == nullptr) return passPictureless(sample);
    const auto* data = video->getBufferCount() >= 1 ? static_cast<const uint8_t*>(video->getBuffer(0)) : nullptr;
    const int32_t size = data != nullptr ? video->getSize(0) : 0;
    if (data == nullptr || size <= 0) {
      if (logger_ != nullptr) {
        const std::string text = "sample has no video data, frame number - " + std::to_string(sample->getFrameNumber());
        logger_->log(kLogError, text.c_str(), this, traits_.processFunction, traits_.processLine);
      }
      return kStatusWrongData;
    }
    // A sample that is not to be decoded is neither sent nor queued, so it
    // never takes a later picture's place.
    const int32_t type = sample->getType();
    if (!traits_.decodesEveryType && type != kSampleFrame && type != kSampleEndMarker) return kStatusOk;
    if (!open_) open_ = open();
    if (!open_) return kStatusDecodeFailed;
    const TRVStatus sent = sendPacket(data, size);
    if (sent != kStatusOk) {
      // A codec that decodes on frame threads reports the failure of an
      // earlier packet while it takes this one: this sample's picture is
      // still to come, and the failed one never will.
      if (!lostEarlierPicture_ || !traits_.queued) return sent;
      noteDroppedPicture(data, size);
      sample->addRef();
      pending_.push_back(sample);
      return sent;
    }
    noteDroppedPicture(data, size);
    if (!traits_.queued) return getSample(sample);
    sample->addRef();
    pending_.push_back(sample);
    return deliverAll();
  } catch (...) {
    return kStatusDecodeFailed;
  }
}

TRVStatus FFVideoDecoder::passPictureless(TRVSample* sample) {
  if (sample == nullptr || next() == nullptr) return kStatusWrongPointer;
  // A frame without a picture (of a lead-in or a gap) keeps its place
  // among the pictures: it goes on after the pictures of the samples
  // before it, which the codec may still hold. One decoded as a reference
  // only has no place to keep.
  if (sample->getType() == kSampleDecodeOnly) return kStatusOk;
  if (traits_.queued && !pending_.empty()) {
    sample->addRef();
    pending_.push_back(sample);
    return kStatusOk;
  }
  return next()->process(sample);
}

TRVStatus FFVideoDecoder::passQueuedPictureless() {
  TRVStatus status = kStatusOk;
  while (!pending_.empty() && pending_.front()->getVideo() == nullptr) {
    TRVSample* sample = pending_.front();
    pending_.pop_front();
    const TRVStatus passed = next() != nullptr ? next()->process(sample) : kStatusOk;
    sample->release();
    if (status == kStatusOk && passed != kStatusOk && passed != kStatusNeedMoreData) status = passed;
  }
  return status;
}

void FFVideoDecoder::restartCounting() {
  atDecodeStart_ = true;
  droppingRasl_ = false;
  leadingDropped_ = 0;
  mpeg2References_ = 0;
  mpeg2InStep_ = false;
}

void FFVideoDecoder::noteDroppedMpeg2Picture(const uint8_t* data, int32_t size) {
  const Mpeg2Headers headers = mpeg2Headers(data, size_t(size));
  if (headers.sequence || headers.closedGop >= 0) mpeg2InStep_ = true;
  if (headers.closedGop >= 0) mpeg2ClosedGop_ = headers.closedGop == 1;
  switch (headers.pictureType) {
    case kMpeg2I:
      mpeg2InStep_ = true;
      mpeg2References_ = std::min(mpeg2References_ + 1, 2);
      break;
    case kMpeg2P:
      // Decoded, a P-picture takes a grey reference where it has none.
      if (mpeg2References_ == 0 && !mpeg2InStep_) ++leadingDropped_;
      else mpeg2References_ = 2;
      break;
    case kMpeg2B:
      if (mpeg2References_ < 2 && !mpeg2ClosedGop_) ++leadingDropped_;
      else mpeg2References_ = 2;
      break;
    default:
      break;  // no picture header, or a picture type FFmpeg refuses
  }
}

void FFVideoDecoder::noteDroppedPicture(const uint8_t* data, int32_t size) {
  if (traits_.codecId == AV_CODEC_ID_MPEG2VIDEO) return noteDroppedMpeg2Picture(data, size);
  if (traits_.codecId != AV_CODEC_ID_HEVC) return;
  constexpr int kRaslN = 8, kRaslR = 9, kFirstIrap = 16, kLastIrap = 23, kCra = 21, kFirstIdr = 19;
  const int type = firstHevcPictureNalType(data, size_t(size), hevcLengthSize(privateData_.data(), privateLength_));
  if (type >= kFirstIrap && type <= kLastIrap) {
    // As FFmpeg decides: RASL pictures are dropped after a first CRA or BLA
    // picture, and before any random access point at all.
    droppingRasl_ = atDecodeStart_ && (type == kCra || type < kFirstIdr);
    atDecodeStart_ = false;
  } else if ((type == kRaslN || type == kRaslR) && (droppingRasl_ || atDecodeStart_)) {
    ++leadingDropped_;
  }
}

TRVStatus FFVideoDecoder::passDropped() {
  // The last queued sample with data is kept for the picture just received.
  while (leadingDropped_ > 0) {
    const TRVStatus queued = passQueuedPictureless();
    if (queued != kStatusOk) return queued;
    if (pending_.size() < 2) break;
    --leadingDropped_;
    TRVSample* sample = pending_.front();
    pending_.pop_front();
    // A sample decoded only as a reference had no picture to hand on.
    if (traits_.decodesEveryType && sample->getType() != kSampleFrame) {
      sample->release();
      continue;
    }
    TRVSample* out = nullptr;
    const TRVStatus made = createSample(&out, nullptr, sample->getAudio(), sample->getData(), sample->getExtra(),
                                        sample->getType(), sample->getValue(), sample->getRateDenominator(),
                                        sample->getFrameNumber(), sample->getTimecode());
    sample->release();
    if (made != kStatusOk || out == nullptr) return made != kStatusOk ? made : kStatusOutOfMemory;
    const TRVStatus passed = next() != nullptr ? next()->process(out) : kStatusOk;
    out->release();
    if (passed != kStatusOk && passed != kStatusNeedMoreData) return passed;
  }
  leadingDropped_ = 0;
  return passQueuedPictureless();
}

TRVStatus FFVideoDecoder::sendPacket(const uint8_t* data, int32_t size) {
  // FFmpeg may read AV_INPUT_BUFFER_PADDING_SIZE bytes past the data: it gets
  // a zero-padded copy, never the sample's own buffer.
  padded_.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
  std::memcpy(padded_.data(), data, static_cast<size_t>(size));
  std::memset(padded_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  packet_->data = padded_.data();
  packet_->size = size;
  lostEarlierPicture_ = false;
  int result = avcodec_send_packet(context_.get(), packet_.get());
  if (result == AVERROR(EAGAIN)) {
    // Pictures the codec still holds go out first; then the packet fits.
    const TRVStatus delivered = deliverAll();
    if (delivered != kStatusOk && delivered != kStatusNeedMoreData) return delivered;
    result = avcodec_send_packet(context_.get(), packet_.get());
  }
  packet_->data = nullptr;
  packet_->size = 0;
  if (result < 0 && result != AVERROR(EAGAIN) && (context_->active_thread_type & FF_THREAD_FRAME) != 0) {
    // The packet went to a frame thread; the failure is that of a packet
    // sent earlier, whose picture is lost: its sample goes on without one.
    lostEarlierPicture_ = true;
    ++leadingDropped_;
  }
  return result < 0 ? kStatusDecodeFailed : kStatusOk;
}

TRVStatus FFVideoDecoder::deliverAll() {
  // Every picture ready now goes on: a packet that yields more than one
  // picture never leaves the codec refusing the next packet.
  TRVStatus first = getSample(nullptr);
  if (first != kStatusOk) return first;
  TRVStatus status = kStatusOk;
  while (status == kStatusOk && !pending_.empty()) status = getSample(nullptr);
  return status == kStatusNeedMoreData ? kStatusOk : status;
}

void FFVideoDecoder::readFirstPicture() {
  width_ = frame_->width;
  height_ = frame_->height;
  format_ = frame_->format;
  interlaced_ = frame_->interlaced_frame != 0;
  firstPicturePending_ = false;
  if (next() != nullptr) {
    TRVProperty geometry;
    geometry.put(prop::FrameGeometry{kPropFrameGeometry, width_, height_, interlaced_ ? 1 : 0});
    next()->setProperty(&geometry);
    if (traits_.announcesProfile) {
      TRVProperty profile;
      profile.put(prop::ProfileLevel{kPropProfileLevel, context_->profile, context_->level});
      next()->setProperty(&profile);
    }
  }
  // The stages after the decoder take the layout they were given: v210
  // where the chain was built for v210 (the file tells 4:2:2 and 4:4:4
  // profiles of any depth as 10-bit), 2vuy where it was built for 2vuy (a
  // file that tells a 10-bit stream as 8-bit); without either, v210 for
  // 10-bit pictures.
  bool v210 = isTenBit(context_.get(), format_);
  if (announcedFormat_ == kPixelFormatYuv10) v210 = true;
  if (announcedFormat_ == kPixelFormatYuv8) v210 = false;
  outputFormat_ = traits_.packerInitFailure != nullptr && v210 ? kPixelFormatYuv10 : kPixelFormatYuv8;
}

bool FFVideoDecoder::convert(uint8_t* destination, int32_t stride, size_t capacity) {
  if (outputFormat_ == kPixelFormatYuv10) {
    if (!packer_) {
      packer_ = std::make_shared<FFV210enc>();
      packerReady_ = init_v210_encoder(*packer_, width_, height_, context_->time_base,
                                       static_cast<AVPixelFormat>(format_), traits_.packerBuild);
      if (!packerReady_) av_log(nullptr, AV_LOG_ERROR, "%s", traits_.packerInitFailure);
    }
    if (packerReady_ && encode_v210(*packer_, frame_.get(), destination, capacity, traits_.packerBuild)) return true;
    av_log(nullptr, AV_LOG_ERROR, "%s", traits_.packerFailure);
    return false;
  }
  // An interlaced 4:2:0 MPEG-2 or H.264 picture holds each field's chroma on
  // lines of its own (even chroma lines the top field's, odd ones the
  // bottom's): each field is brought to 2vuy apart, so no line takes the
  // other field's chroma.
  const bool fieldChroma = traits_.codecId == AV_CODEC_ID_MPEG2VIDEO || traits_.codecId == AV_CODEC_ID_H264;
  if (fieldChroma && format_ == AV_PIX_FMT_YUV420P && frame_->interlaced_frame != 0 && height_ % 4 == 0 &&
      frame_->format == format_) {
    if (!fieldScaler_) {
      SwsContext* s = sws_getContext(width_, height_ / 2, AV_PIX_FMT_YUV420P, width_, height_ / 2, AV_PIX_FMT_UYVY422,
                                     scalerFlags(format_), nullptr, nullptr, nullptr);
      if (s != nullptr) fieldScaler_ = std::shared_ptr<SwsContext>(s, sws_freeContext);
    }
    const uint8_t* const source[4] = {frame_->data[0], frame_->data[1], frame_->data[2], nullptr};
    uint8_t* const rows[4] = {destination, nullptr, nullptr, nullptr};
    const int rowStrides[4] = {stride, 0, 0, 0};
    if (scaleFieldsApart(fieldScaler_.get(), source, frame_->linesize, rows, rowStrides, height_)) return true;
    av_log(nullptr, AV_LOG_ERROR, "%s", traits_.scalerFailure);
    return false;
  }
  if (!scaler_) {
    SwsContext* s = sws_getContext(width_, height_, static_cast<AVPixelFormat>(format_), width_, height_,
                                   AV_PIX_FMT_UYVY422, scalerFlags(format_), nullptr, nullptr, nullptr);
    if (s != nullptr) scaler_ = std::shared_ptr<SwsContext>(s, sws_freeContext);
  }
  uint8_t* planes[4] = {destination, nullptr, nullptr, nullptr};
  const int strides[4] = {stride, 0, 0, 0};
  if (scaler_ && sws_scale(scaler_.get(), frame_->data, frame_->linesize, 0, height_, planes, strides) == height_)
    return true;
  av_log(nullptr, AV_LOG_ERROR, "%s", traits_.scalerFailure);
  return false;
}

TRVStatus FFVideoDecoder::getSample(TRVSample* current) {
  if (current == nullptr) {
    const TRVStatus passed = passQueuedPictureless();
    if (passed != kStatusOk) return passed;
  }
  if (current == nullptr && pending_.empty()) return kStatusNeedMoreData;
  const int received = avcodec_receive_frame(context_.get(), frame_.get());
  if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return kStatusNeedMoreData;
  if (received < 0) {
    // A picture that failed to decode never comes out: its sample goes on
    // without one at the next picture, and the later pictures keep theirs.
    ++leadingDropped_;
    lostPicture_ = true;
    return kStatusDecodeFailed;
  }
  struct FrameUnref {
    AVFrame* f;
    ~FrameUnref() { av_frame_unref(f); }
  } unref{frame_.get()};
  // The pictures FFmpeg dropped at the start are displayed before the first
  // one it outputs: their samples go on first, without a picture.
  if (current == nullptr && leadingDropped_ > 0) {
    const TRVStatus passed = passDropped();
    if (passed != kStatusOk) return passed;
    if (pending_.empty()) return kStatusNeedMoreData;
  }
  TRVSample* source = current;
  if (source == nullptr) {
    source = pending_.front();
    pending_.pop_front();
  } else {
    source->addRef();
  }
  struct Release {
    TRVSample* s;
    ~Release() { s->release(); }
  } releaseSource{source};

  if (firstPicturePending_) readFirstPicture();
  // The chain was told one size and layout; a picture of another cannot be
  // converted into it and is reported, not sent on blank.
  if (frame_->width != width_ || frame_->height != height_ || frame_->format != format_) return kStatusDecodeFailed;

  TRVDataSample* picture = nullptr;
  const TRVStatus made = createVideoDataSample(&picture, nullptr, width_, height_, outputFormat_);
  if (made != kStatusOk || picture == nullptr) return made != kStatusOk ? made : kStatusOutOfMemory;
  struct ReleaseData {
    TRVDataSample* d;
    ~ReleaseData() { d->release(); }
  } releasePicture{picture};
  auto* destination = static_cast<uint8_t*>(picture->getBuffer(0));
  if (destination == nullptr) return kStatusOutOfMemory;
  if (!convert(destination, picture->getStride(0), static_cast<size_t>(picture->getSize(0))))
    return kStatusDecodeFailed;
  if (next() == nullptr) return kStatusOk;
  // A sample decoded only as a reference (or an end marker) takes its picture with it.
  if (traits_.decodesEveryType && source->getType() != kSampleFrame) return kStatusOk;
  TRVSample* out = nullptr;
  const TRVStatus wrapped = createSample(&out, picture, source->getAudio(), source->getData(), source->getExtra(),
                                         source->getType(), source->getValue(), source->getRateDenominator(),
                                         source->getFrameNumber(), source->getTimecode());
  if (wrapped != kStatusOk || out == nullptr) return wrapped != kStatusOk ? wrapped : kStatusOutOfMemory;
  const TRVStatus status = next()->process(out);
  out->release();
  // A filter after this one that holds the picture until it has more data
  // (the AAC decoder at the end of a short sound track) has taken it: the
  // pictures after it, the drain's last ones too, still go on.
  if (status != kStatusOk && status != kStatusNeedMoreData) return status;
  return passQueuedPictureless();
}

TRVStatus FFVideoDecoder::drain() {
  if (!open_ || !context_) return kStatusOk;
  packet_->data = nullptr;
  packet_->size = 0;
  avcodec_send_packet(context_.get(), packet_.get());
  TRVStatus failure = kStatusOk;
  // Each picture takes one queued sample, so the drain ends with the queue.
  // A picture that fails to decode (frame threads report the failures of
  // their last packets only now) ends neither the drain nor the pictures
  // after it; the failure is what the end of the stream reports.
  if (traits_.queued) {
    for (size_t failures = 0; !pending_.empty();) {
      lostPicture_ = false;
      const TRVStatus got = getSample(nullptr);
      if (got == kStatusOk) continue;
      // The filter after this one refused a picture (a writer whose file
      // failed): the frames still queued never reach it, and the stream
      // ends failed.
      if (!lostPicture_ && got != kStatusNeedMoreData) {
        failure = got;
        break;
      }
      if (!lostPicture_ || ++failures > pending_.size()) break;
      failure = got;
    }
    const TRVStatus rest = failure == kStatusOk ? passQueuedPictureless() : kStatusOk;
    if (rest != kStatusOk && rest != kStatusNeedMoreData) failure = rest;
  }
  releasePending();
  avcodec_flush_buffers(context_.get());
  restartCounting();
  return failure;
}

TRVStatus FFVideoDecoder::endOfStream(int32_t flag, int32_t status) {
  TRVStatus drained = std::exchange(drainFailure_, kStatusOk);
  try {
    const TRVStatus last = drain();
    if (drained == kStatusOk) drained = last;
  } catch (...) {
    if (drained == kStatusOk) drained = kStatusDecodeFailed;
  }
  // A stream whose last pictures failed to decode ends as failed.
  const TRVStatus passed = passEndOfStreamAfter(flag, status, drained);
  return drained != kStatusOk ? drained : passed;
}

}  // namespace trv::codecs
