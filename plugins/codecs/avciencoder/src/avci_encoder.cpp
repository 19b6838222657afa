#include "avci_encoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include <picturerows/picture_rows.h>
#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/property_ids.h>
#include <trv/property_payloads.h>

#include "avc_units.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace trv::avci {
namespace {

constexpr const char* kInit = "TRVAVCIEncoder::init";
constexpr const char* kProcess = "TRVAVCIEncoder::process";

// Long-GOP coding: constant bit rate with CABAC, at most two B-frames in a
// row, four reference frames and the quantiser limits the chain expects.
constexpr int kMaxBFrames = 2;
constexpr int kReferenceFrames = 4;
constexpr int kMinQuantiser = 10, kMaxQuantiser = 51, kMaxQuantiserStep = 4;
constexpr float kIQuantFactor = 0.71f, kQuantiserCompression = 0.6f;
constexpr int kMotionRange = 16, kSubpelQuality = 5;

AVPixelFormat pixelFormatOf(const AvcFormat& f) {
  if (f.tenBit) return f.chroma422 ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV420P10LE;
  return f.chroma422 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
}

// The picture kind of the coded-frame record: 2 IDR, 3 other I, 4 P, 5 B.
int32_t kindOf(const AVPacket* packet) {
  size_t size = 0;
  const uint8_t* stats = av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &size);
  const int type = stats != nullptr && size >= 5 ? stats[4] : int(AV_PICTURE_TYPE_I);
  if (type == AV_PICTURE_TYPE_P) return 4;
  if (type == AV_PICTURE_TYPE_B) return 5;
  return (packet->flags & AV_PKT_FLAG_KEY) != 0 ? 2 : 3;
}

}  // namespace

AvciEncoderFilter::AvciEncoderFilter()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = true, .caught = kStatusEncodeFailed}) {}

AvciEncoderFilter::~AvciEncoderFilter() = default;

void AvciEncoderFilter::log(const std::string& text, const char* function, int32_t line) {
  settings_.log(kLogError, text, this, function, line);
}

void AvciEncoderFilter::takeProperty(const TRVProperty& record) {
  if (settings_.take(record)) return;
  switch (record.id()) {
    case kPropBitRate:
      bitRateKbps_ = record.read<int32_t>(4);
      break;
    case kPropProfileLevel:
      profileIdc_ = record.read<int32_t>(4);
      levelIdc_ = record.read<int32_t>(8);
      break;
    case kPropGopLength:
      gopLength_ = record.read<int32_t>(4);
      break;
    case kPropDrain:
      // The end of the stream reports a drain that lost frames.
      if (record.read<int32_t>(8) != 0) {
        const TRVStatus drained = drain();
        if (drainFailure_ == kStatusOk) drainFailure_ = drained;
      }
      break;
    default:
      break;
  }
}

bool AvciEncoderFilter::start() {
  const int32_t quality = settings_.qualityGiven ? settings_.quality : 401;
  format_ = avcFormat(quality, profileIdc_);
  const bool longGop = format_.intraClass == 0;
  const int width = settings_.width, height = settings_.height;
  const int num = settings_.rateDenominator > 0 && settings_.rateNumerator > 0 ? settings_.rateNumerator : 25000;
  const int den = settings_.rateDenominator > 0 && settings_.rateNumerator > 0 ? settings_.rateDenominator : 1000;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* c = codec != nullptr && width > 0 && height > 0 ? avcodec_alloc_context3(codec) : nullptr;
  if (c == nullptr) {
    log("failed to create encoder", kInit, 0);
    return false;
  }
  std::shared_ptr<AVCodecContext> context(c, [](AVCodecContext* p) { avcodec_free_context(&p); });
  c->width = codedWidth(format_, width);
  c->height = height;
  c->pix_fmt = pixelFormatOf(format_);
  c->time_base = {den, num};
  c->framerate = {num, den};
  c->sample_aspect_ratio = c->width != width ? AVRational{width, c->width} : AVRational{1, 1};
  if (settings_.interlaced != 0) c->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
  av_opt_set(c->priv_data, "profile", format_.profile, 0);
  if (longGop) {
    const int64_t bitRate = int64_t(bitRateKbps_ > 0 ? bitRateKbps_ : 10000) * 1000;
    if (levelIdc_ != 0) c->level = levelIdc_;
    c->gop_size = gopLength_ > 0 ? gopLength_ : 30;
    c->keyint_min = c->gop_size;
    c->refs = kReferenceFrames;
    c->max_b_frames = kMaxBFrames;
    c->bit_rate = c->rc_max_rate = c->rc_min_rate = bitRate;
    // x264 keeps a constant rate only against a buffer: one second of it.
    c->rc_buffer_size = int(std::min<int64_t>(bitRate, INT32_MAX));
    c->qmin = kMinQuantiser;
    c->qmax = kMaxQuantiser;
    c->max_qdiff = kMaxQuantiserStep;
    c->i_quant_factor = kIQuantFactor;
    c->qcompress = kQuantiserCompression;
    c->me_range = kMotionRange;
    c->me_subpel_quality = kSubpelQuality;
    av_opt_set(c->priv_data, "coder", "cabac", 0);
    av_opt_set(c->priv_data, "nal-hrd", "cbr", 0);
  } else {
    av_opt_set_int(c->priv_data, "avcintra-class", format_.intraClass, 0);
  }
  if (avcodec_open2(c, codec, nullptr) < 0) {
    log("failed to initialize encoding settings", kInit, 0);
    return false;
  }
  AVPacket* p = av_packet_alloc();
  packet_ = std::shared_ptr<AVPacket>(p, [](AVPacket* q) { av_packet_free(&q); });
  frame_ = codecs::makeFrame(c->pix_fmt, c->width, c->height);
  const bool planarInput = format_.input == InputRows::kV210;
  rows_ = planarInput ? codecs::makeFrame(AV_PIX_FMT_YUV422P10LE, width, height) : nullptr;
  const AVPixelFormat from = planarInput ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_UYVY422;
  // 4:2:2 classes and progressive pictures scale as one picture.
  const bool scaling = from != c->pix_fmt || width != c->width;
  scaler_.clear();
  const bool scaled = scaling && scaler_.reset(width, height, from, c->width, c->pix_fmt, SWS_BICUBIC,
                                               settings_.interlaced != 0 && !format_.chroma422);
  if (p == nullptr || !frame_ || (planarInput && !rows_) || (scaling && !scaled)) {
    log("failed to create encoder", kInit, 0);
    return false;
  }
  context_ = std::move(context);
  startedWidth_ = width;
  startedHeight_ = height;
  startedInterlaced_ = settings_.interlaced != 0;
  queue_.clear();
  framesGiven_ = codedCount_ = 0;
  sinceKey_ = 0;
  lastIIdr_ = true;
  started_ = true;
  return true;
}

bool AvciEncoderFilter::fillFrame(const uint8_t* picture, int64_t stride) {
  if (av_frame_make_writable(frame_.get()) < 0) return false;
  const bool scaled = scaler_.ready();
  if (format_.input == InputRows::kV210) {
    if (av_frame_make_writable(rows_.get()) < 0) return false;
    codecs::rowsToFrame(codecs::RowLayout::kV210, picture, stride, scaled ? rows_.get() : frame_.get());
    if (scaled) scaler_.scale(rows_->data, rows_->linesize, frame_->data, frame_->linesize);
    return true;
  }
  const uint8_t* planes[4] = {picture};
  const int strides[4] = {int(stride)};
  scaler_.scale(planes, strides, frame_->data, frame_->linesize);
  return true;
}

TRVStatus AvciEncoderFilter::sendParameterSets(const std::vector<uint8_t>& units) {
  parameterSetsSent_ = true;
  const std::vector<uint8_t> record = buildAvcDecoderConfig(units.data(), units.size());
  prop::CodecPrivateData data;
  if (record.empty() || record.size() > sizeof(data.bytes)) {
    log("the first coded frame gives no decoder configuration record the property can carry, bytes - " +
            std::to_string(record.size()),
        kProcess, 0);
    return kStatusEncodeFailed;
  }
  if (next() == nullptr) return kStatusOk;
  data.length = uint32_t(record.size());
  std::memcpy(data.bytes, record.data(), record.size());
  TRVProperty config = makeProperty(data);
  next()->setProperty(&config);
  prop::GopLength length;
  length.value = gopLength_;
  TRVProperty gop = makeProperty(length);
  next()->setProperty(&gop);
  return kStatusOk;
}

TRVStatus AvciEncoderFilter::onPictureCoded(const AVPacket* packet) {
  const bool longGop = format_.intraClass == 0;
  std::vector<uint8_t> units;
  if (longGop) units = toLengthPrefixed(packet->data, size_t(packet->size));
  const uint8_t* bytes = longGop ? units.data() : packet->data;
  const size_t size = longGop ? units.size() : size_t(packet->size);
  if (longGop && !parameterSetsSent_) {
    if (TRVStatus sent = sendParameterSets(units); sent != kStatusOk) return sent;
  }
  TRVDataSample* coded = nullptr;
  const uint32_t sizes[1] = {uint32_t(size)}, strides[1] = {1};
  if (createWritableDataSample(&coded, nullptr, sizes, strides, 1, nullptr, nullptr) != kStatusOk)
    return kStatusOutOfMemory;
  std::memcpy(coded->getBuffer(0), bytes, size);
  CodedFrameInfo info;
  info.pictureKind = kindOf(packet);
  ++sinceKey_;
  switch (info.pictureKind) {
    case 2:
      lastIIdr_ = true;
      sinceKey_ = 0;
      break;
    case 3:
      lastIIdr_ = false;
      sinceKey_ = 0;
      break;
    case 4:
      lastIIdr_ = false;
      info.pictureClass = 1;
      break;
    default:
      info.pictureClass = lastIIdr_ ? 2 : 3;
      break;
  }
  info.keyFrame = sinceKey_ == 0 ? 1 : 0;
  info.temporalOffset = int32_t(packet->pts - codedCount_);
  info.value20 = -sinceKey_;
  queue_.addCoded(coded, info);
  ++codedCount_;
  return kStatusOk;
}

TRVStatus AvciEncoderFilter::receivePictures() {
  for (;;) {
    const int received = avcodec_receive_packet(context_.get(), packet_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return kStatusOk;
    if (received < 0) return kStatusEncodeFailed;
    const TRVStatus taken = onPictureCoded(packet_.get());
    av_packet_unref(packet_.get());
    if (taken != kStatusOk) return taken;
  }
}

TRVStatus AvciEncoderFilter::process(TRVSample* sample) {
  try {
    TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
    if (video == nullptr) return next() != nullptr ? next()->process(sample) : kStatusWrongPointer;
    int32_t size = 0;
    const uint8_t* picture = codecs::onePicture(video, &size);
    if (picture == nullptr) {
      log("sample has no video data, frame number - " + std::to_string(sample->getFrameNumber()), kProcess, 0);
      return kStatusWrongData;
    }
    if (sample->getType() != kSampleFrame) return kStatusOk;
    if (!started_ && !start()) return kStatusEncodeFailed;
    const int32_t width = startedWidth_, height = startedHeight_;
    const int32_t format = format_.input == InputRows::kV210 ? kPixelFormatYuv10 : kPixelFormatYuv8;
    const int64_t packed = rowBytes(width, format);
    const int64_t stride = video->getStride(0) > 0 ? video->getStride(0) : packed;
    const auto failed = [&](int code) {
      log("failed to encode frame number - " + std::to_string(sample->getFrameNumber()) + ", error code - " +
              std::to_string(code) + ", frame width - " + std::to_string(width) + ", frame height - " +
              std::to_string(height),
          kProcess, 0);
      return kStatusEncodeFailed;
    };
    // A picture shorter than its rows would be read past its end.
    if (stride < packed || stride * height > size) return failed(kStatusWrongData);
    queue_.addInput(sample);
    if (!fillFrame(picture, stride)) return failed(AVERROR(ENOMEM));
    frame_->pts = framesGiven_++;
    frame_->interlaced_frame = startedInterlaced_;
    frame_->top_field_first = startedInterlaced_;
    const int sent = avcodec_send_frame(context_.get(), frame_.get());
    if (sent < 0) return failed(sent);
    if (const TRVStatus received = receivePictures(); received != kStatusOk) return failed(int(received));
    const TRVStatus status = queue_.sendReady(next());
    return status == kStatusNeedMoreData ? kStatusOk : status;
  } catch (...) {
    return kStatusEncodeFailed;
  }
}

TRVStatus AvciEncoderFilter::drain() {
  TRVStatus status = kStatusOk;
  if (context_) {
    avcodec_send_frame(context_.get(), nullptr);
    status = receivePictures();
    // Every picture given has been coded now, so each queued sample meets its frame.
    while (queue_.hasInputs() && queue_.hasCoded()) {
      const TRVStatus sent = queue_.sendFront(next());
      if (sent == kStatusNeedMoreData) break;
      if (status == kStatusOk) status = sent;
    }
    // A sample still queued never met its picture (or its picture could not
    // go): its frame is lost.
    if (status == kStatusOk && (queue_.hasInputs() || queue_.hasCoded())) {
      log("failed to encode: frames held at the drain never came out of the encoder", kProcess, 0);
      status = kStatusEncodeFailed;
    }
    queue_.clear();
    context_.reset();
  }
  started_ = false;
  return status;
}

TRVStatus AvciEncoderFilter::endOfStream(int32_t flag, int32_t status) {
  TRVStatus last = kStatusOk;
  try {
    last = drain();
  } catch (...) {
    last = kStatusEncodeFailed;
  }
  const TRVStatus failure = drainFailure_ != kStatusOk ? drainFailure_ : last;
  drainFailure_ = kStatusOk;
  return next() != nullptr ? passEndOfStreamAfter(flag, status, failure) : last;
}

}  // namespace trv::avci
