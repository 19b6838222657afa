#include "xdcam_encoder.h"

#include <algorithm>
#include <cstring>

#include <trv/glue/field_order.h>
#include <trv/glue/sample.h>
#include <trv/glue/timecode.h>
#include <trv/identifiers.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/property_ids.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace trv::xdcam {
namespace {

constexpr int kMaxBFrames = 2;
constexpr int kMaxNonLinearQuantiser = 28;  // what FFmpeg's non-linear quantiser scale allows

}  // namespace

XdcamEncoderFilter::XdcamEncoderFilter(const EncoderFamily& family)
    : ChainFilter({.missingRecord = kStatusWrongPointer, .caught = kStatusEncodeFailed}), family_(family) {}

XdcamEncoderFilter::~XdcamEncoderFilter() = default;

void XdcamEncoderFilter::log(int32_t level, const std::string& text, const char* function, int32_t line) {
  settings_.log(level, text, this, function, line);
}

void XdcamEncoderFilter::takeProperty(const TRVProperty& record) {
  if (settings_.take(record)) return;
  switch (record.id()) {
    case kPropDrain:
      if (record.read<int32_t>(8) != 0 && context_ && queue_.hasInputs()) {
        // The end of the stream reports a drain that lost frames.
        const TRVStatus drained = finish();
        if (drainFailure_ == kStatusOk) drainFailure_ = drained;
        context_.reset();
        startPending_ = true;
      }
      break;
    case kPropGopLength:
      requestedGop_ = record.read<int32_t>(4);
      break;
    case kPropTimecode:
      dropFrameTimecode_ = record.read<int32_t>(16) != 0;
      break;
    case kPropAspectRatio:
      aspectNumerator_ = record.read<int32_t>(4);
      aspectDenominator_ = record.read<int32_t>(8);
      break;
    case kPropPixelFormat:
      pixelFormat_ = record.read<int32_t>(4);
      break;
    default:
      break;
  }
}

TRVStatus XdcamEncoderFilter::start(int32_t timecode) {
  // Without a quality record: the family's default quality at the reduced rate.
  const int32_t quality = settings_.qualityGiven ? settings_.quality : family_.defaultQuality;
  const bool reducedRate = settings_.qualityGiven ? settings_.qualityFlag != 0 : true;
  const int32_t width = settings_.width, height = settings_.height;
  const XdcamFormat format = family_.format(quality, width, height, reducedRate);
  const uint32_t num = settings_.rateDenominator != 0 ? uint32_t(settings_.rateNumerator) : 24000;
  const uint32_t den = settings_.rateDenominator != 0 ? uint32_t(settings_.rateDenominator) : 1001;
  const float rate = frameRate(num, den);
  // Pictures come as 2vuy, or as v210 (a 10-bit source the chain keeps at
  // its depth), which is brought to 2vuy; any other layout read as 2vuy
  // would be coded as garbage.
  const bool v210 = pixelFormat_ == kPixelFormatYuv10;
  if (pixelFormat_ != kPixelFormatUnset && pixelFormat_ != kPixelFormatYuv8 && !v210) {
    log(kLogError,
        "failed to encode: pictures of pixel format " + std::to_string(pixelFormat_) +
            " cannot be encoded, the encoder takes 8-bit 4:2:2 (2vuy) or 10-bit 4:2:2 (v210)",
        family_.initFunction, 0);
    return kStatusUnsupportedColorSpace;
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  // A rate of 0 frames per second has no frame time (and no frame size for
  // the one-frame buffer below): such settings are not valid.
  AVCodecContext* c =
      codec != nullptr && width > 0 && height > 0 && num > 0 ? avcodec_alloc_context3(codec) : nullptr;
  if (c == nullptr) {
    log(kLogError, "failed to encode: mpeg video settings are not valid", family_.initFunction, 0);
    return kStatusEncodeFailed;
  }
  std::shared_ptr<AVCodecContext> context(c, [](AVCodecContext* p) { avcodec_free_context(&p); });
  c->width = format.codedWidth;
  c->height = height + format.padTop;  // the blank lines go above the picture: 576 + 32 makes 608
  c->pix_fmt = format.chroma422 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
  c->time_base = {int(den), int(num)};
  c->framerate = {int(num), int(den)};
  c->profile = format.chroma422 ? FF_PROFILE_MPEG2_422 : FF_PROFILE_MPEG2_MAIN;
  c->level = format.level;
  c->gop_size = format.intraOnly ? 1 : gopLength(rate);
  c->max_b_frames = format.intraOnly ? 0 : kMaxBFrames;
  // A buffer of one frame makes every coded frame the same size: a whole
  // number of bytes, the frame's share of the rate rounded down (IMX 50 at
  // 29.97: 208541 bytes, the element size the D-10 wrappers declare). The
  // encoder refuses a buffer below one frame's bits, so it codes at the rate
  // that buffer holds exactly, a few bits per second below the nominal one.
  const int64_t bufferBits =
      format.frameBuffer ? format.bitRate * den / (8 * int64_t(num)) * 8 : format.bufferBits;
  const int64_t codedRate = format.frameBuffer ? bufferBits * num / den : format.bitRate;
  c->bit_rate = codedRate;
  c->rc_max_rate = format.frameBuffer ? codedRate : format.maxRate;
  c->rc_min_rate = format.frameBuffer || format.maxRate == format.bitRate ? codedRate : 0;
  c->rc_buffer_size = int(bufferBits);
  c->rc_initial_buffer_occupancy = int(bufferBits);
  c->rc_max_available_vbv_use = 1;
  c->rc_min_vbv_overflow_use = 1;
  if (format.chroma422) c->intra_dc_precision = 2;  // 10-bit DC, as 4:2:2 profile streams carry
  // The sequence header names a display aspect (4:3, 16:9) for the whole
  // coded frame; FFmpeg picks its code from the sample aspect. The 1440-pixel
  // families stretch to 16:9; other pictures show at the aspect asked for,
  // else D-10's frames (the only ones with blank lines above) at 4:3 and HD
  // ones with square pixels.
  if (format.codedWidth != width) {
    c->sample_aspect_ratio = AVRational{4, 3};
  } else {
    AVRational display{0, 1};
    if (aspectNumerator_ > 0 && aspectDenominator_ > 0)
      display = AVRational{aspectNumerator_, aspectDenominator_};
    else if (format.padTop > 0)
      display = AVRational{4, 3};
    c->sample_aspect_ratio =
        display.num > 0 ? av_mul_q(display, AVRational{c->height, c->width}) : AVRational{1, 1};
  }
  if (settings_.interlaced != 0) {
    c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    c->field_order = AV_FIELD_TT;
  }
  // FFmpeg writes a sequence display extension with the colour description
  // when one is given; its enumerations hold ISO/IEC 13818-2's codes.
  if (format.colourPrimaries != 0) {
    c->color_primaries = AVColorPrimaries(format.colourPrimaries);
    c->color_trc = AVColorTransferCharacteristic(format.transferCharacteristics);
    c->colorspace = AVColorSpace(format.matrixCoefficients);
  }
  c->thread_count = 0;
  c->thread_type = FF_THREAD_SLICE;
  av_opt_set_int(c->priv_data, "non_linear_quant", 1, 0);
  c->qmax = kMaxNonLinearQuantiser;
  av_opt_set_int(c->priv_data, "intra_vlc", 1, 0);
  // The GOP headers' time code starts at the first picture's and counts on
  // by the pictures at the stream's own whole rate, dropping frames where
  // the chain's time code does and the rate has frames to drop (multiples
  // of 30). FFmpeg takes the start as text.
  {
    const int32_t wholeRate = int32_t((int64_t(num) + den / 2) / den);
    if (wholeRate > 0) {
      const bool drop = dropFrameTimecode_ && rateHasDropFrame(wholeRate);
      const int64_t day = framesPerDay(wholeRate, drop);
      const int64_t first = day > 0 ? ((int64_t(timecode) % day) + day) % day : 0;
      av_opt_set(c->priv_data, "gop_timecode", timecodeText(framesToTimecode(first, wholeRate, drop)).c_str(), 0);
    }
  }
  if (avcodec_open2(c, codec, nullptr) < 0) {
    log(kLogError, "failed to initialize the video encoder for an encoding session", family_.initFunction, 0);
    return kStatusEncodeFailed;
  }
  AVFrame* f = av_frame_alloc();
  AVPacket* p = av_packet_alloc();
  frame_ = std::shared_ptr<AVFrame>(f, [](AVFrame* q) { av_frame_free(&q); });
  packet_ = std::shared_ptr<AVPacket>(p, [](AVPacket* q) { av_packet_free(&q); });
  if (f == nullptr || p == nullptr) return kStatusOutOfMemory;
  f->format = c->pix_fmt;
  f->width = c->width;
  f->height = c->height;
  if (av_frame_get_buffer(f, 0) < 0) return kStatusOutOfMemory;
  padTop_ = format.padTop;
  startedWidth_ = width;
  startedHeight_ = height;
  interlaced_ = settings_.interlaced != 0;
  bottomFirst_ = trv::interlaceCodeOrder(settings_.interlaced) == trv::FieldOrder::kBottomFirst;
  frameBytes_ = format.frameBuffer ? size_t(bufferBits / 8) : 0;
  // A v210 picture is brought to 2vuy first, by the engine's own converter.
  toEightBits_.reset();
  if (v210) {
    toEightBits_ = std::make_unique<pixconv::PixelConverter>(uint32_t(width), uint32_t(height), pixconv::kCodeV210,
                                                            pixconv::kCode2vuy);
    eightBits_.assign(size_t(rowBytes(width, kPixelFormatYuv8)) * size_t(height), 0);
  }
  const int scaleFlags = format.codedWidth != width ? SWS_BICUBIC : SWS_POINT;
  if (!scaler_.reset(width, height, AV_PIX_FMT_UYVY422, c->width, c->pix_fmt, scaleFlags,
                     settings_.interlaced != 0 && !format.chroma422))
    return kStatusOutOfMemory;
  context_ = std::move(context);
  framesGiven_ = codedCount_ = 0;
  sinceI_ = sinceAnchor_ = 0;
  lastIClosed_ = true;
  queue_.clear();
  startPending_ = false;
  if (next() != nullptr) {
    TRVProperty bitRate = makeProperty(kPropBitRate);
    bitRate.write<int32_t>(4, int32_t(format.bitRate));
    next()->setProperty(&bitRate);
    TRVProperty name = makeProperty(kPropCompressorName);
    compressorName_ = format.compressorName;  // the record points into it
    name.write<const char*>(4, compressorName_.c_str());
    next()->setProperty(&name);
  }
  return kStatusOk;
}

bool XdcamEncoderFilter::onPictureCoded(const AVPacket* packet) {
  TRVDataSample* coded = nullptr;
  // Frames of a one-frame buffer all get its size: where the bits of one
  // frame are no whole number of bytes the encoder alternates between two
  // sizes, so the shorter ones end in zero stuffing bytes.
  const size_t size = std::max(size_t(packet->size), frameBytes_);
  const uint32_t sizes[1] = {uint32_t(size)}, strides[1] = {1};
  if (createWritableDataSample(&coded, nullptr, sizes, strides, 1, nullptr, nullptr) != kStatusOk) return false;
  std::memcpy(coded->getBuffer(0), packet->data, size_t(packet->size));
  std::memset(static_cast<uint8_t*>(coded->getBuffer(0)) + packet->size, 0, size - size_t(packet->size));
  size_t statsSize = 0;
  const uint8_t* stats = av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &statsSize);
  const int pictureType = stats != nullptr && statsSize >= 5 ? stats[4] : AV_PICTURE_TYPE_I;
  const int32_t displayOffset = int32_t(packet->pts - codedCount_);
  ++sinceI_;
  ++sinceAnchor_;
  CodedFrameInfo info;
  if (pictureType == AV_PICTURE_TYPE_I) {
    sinceI_ = 0;
    const bool closed = isClosedGopPicture(packet->data, size_t(packet->size));
    info.pictureKind = closed ? 2 : 3;
    if (closed) sinceAnchor_ = 0;
    lastIClosed_ = closed;
    info.keyFrame = 1;
  } else if (pictureType == AV_PICTURE_TYPE_P) {
    info.pictureKind = 4;
    info.pictureClass = 1;
    lastIClosed_ = false;
    sinceAnchor_ = sinceI_;
    info.value20 = -sinceI_;
  } else {
    info.pictureKind = 5;
    info.pictureClass = lastIClosed_ ? 2 : 3;
    info.value20 = -sinceAnchor_;
  }
  info.temporalOffset = displayOffset;
  queue_.addCoded(coded, info);
  ++codedCount_;
  return true;
}

TRVStatus XdcamEncoderFilter::receivePictures() {
  for (;;) {
    const int received = avcodec_receive_packet(context_.get(), packet_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return kStatusOk;
    if (received < 0) return kStatusEncodeFailed;
    // A picture left out would pair every later one with the wrong sample.
    const bool kept = onPictureCoded(packet_.get());
    av_packet_unref(packet_.get());
    if (!kept) return kStatusOutOfMemory;
  }
}

TRVStatus XdcamEncoderFilter::process(TRVSample* sample) {
  try {
    TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
    if (video == nullptr) return next() != nullptr ? next()->process(sample) : kStatusWrongPointer;
    int32_t size = 0;
    const uint8_t* picture = codecs::onePicture(video, &size);
    if (picture == nullptr) {
      log(kLogError, "sample has no video data, frame number - " + std::to_string(sample->getFrameNumber()), family_.processFunction,
          0);
      return kStatusWrongData;
    }
    if (startPending_) {
      const TRVStatus started = start(sample->getTimecode());
      if (started != kStatusOk) return started;
    }
    if (sample->getType() != kSampleFrame) return kStatusOk;
    // The geometry the session started with: the converter, the scaler and
    // the coded frame were made for it, whatever geometry record came since.
    const int32_t width = startedWidth_, height = startedHeight_;
    const int32_t layout = toEightBits_ ? kPixelFormatYuv10 : kPixelFormatYuv8;
    const int32_t stride = video->getStride(0) > 0 ? video->getStride(0) : rowBytes(width, layout);
    // A picture shorter than its rows would be read past its end.
    const int64_t rowNeeds = toEightBits_ ? int64_t(pixconv::rowExtent(pixconv::kCodeV210, width)) : 2 * int64_t{width};
    if (int64_t(stride) * height > size || stride < rowNeeds) {
      log(kLogError, "failed to encode video, mpeg error code - " + std::to_string(kStatusWrongData) +
                         "source frame number - " + std::to_string(sample->getFrameNumber()) + ", width -  " +
                         std::to_string(width) + ", height - " + std::to_string(height),
          family_.processFunction, 0);
      return kStatusEncodeFailed;
    }
    // A picture refused before it reaches the encoder takes no place in the
    // input queue: the n-th coded picture must leave with the n-th sample given.
    if (av_frame_make_writable(frame_.get()) < 0) return kStatusOutOfMemory;
    const uint8_t* planes[4] = {picture};
    int strides[4] = {stride};
    if (toEightBits_) {
      const int32_t eightBitRow = rowBytes(width, kPixelFormatYuv8);
      toEightBits_->setOutput(eightBits_.data(), eightBitRow);
      if (!toEightBits_->convert(picture, stride)) {
        log(kLogError, "failed to encode video: the v210 picture could not be brought to 2vuy, source frame number - " +
                           std::to_string(sample->getFrameNumber()),
            family_.processFunction, 0);
        return kStatusWrongData;
      }
      planes[0] = eightBits_.data();
      strides[0] = eightBitRow;
    }
    queue_.addInput(sample);
    uint8_t* target[4] = {};
    for (int plane = 0; plane < 3; ++plane) {
      const int rows = plane == 0 || context_->pix_fmt == AV_PIX_FMT_YUV422P ? padTop_ : padTop_ / 2;
      target[plane] = frame_->data[plane] + int64_t(rows) * frame_->linesize[plane];
      // The blank lines above the picture: black.
      for (int y = 0; y < rows; ++y)
        std::memset(frame_->data[plane] + int64_t(y) * frame_->linesize[plane], plane == 0 ? 16 : 128,
                    size_t(plane == 0 ? frame_->width : frame_->width / 2));
    }
    scaler_.scale(planes, strides, target, frame_->linesize);
    frame_->pts = framesGiven_++;
    frame_->interlaced_frame = interlaced_;
    frame_->top_field_first = interlaced_ && !bottomFirst_;
    const int sent = avcodec_send_frame(context_.get(), frame_.get());
    if (sent < 0 || receivePictures() != kStatusOk) {
      log(kLogError, "failed to encode video, mpeg error code - " + std::to_string(sent) + "source frame number - " +
                         std::to_string(sample->getFrameNumber()) + ", width -  " + std::to_string(width) +
                         ", height - " + std::to_string(height),
          family_.processFunction, 0);
      return kStatusEncodeFailed;
    }
    const TRVStatus status = queue_.sendReady(next());
    return status == kStatusNeedMoreData ? kStatusOk : status;
  } catch (...) {
    return kStatusEncodeFailed;
  }
}

TRVStatus XdcamEncoderFilter::finish() {
  avcodec_send_frame(context_.get(), nullptr);
  TRVStatus status = receivePictures();
  // Every picture given has been coded now, so each queued input meets its
  // frame; the first failure is the drain's.
  while (queue_.hasInputs() && queue_.hasCoded()) {
    const TRVStatus sent = queue_.sendFront(next());
    if (sent == kStatusNeedMoreData) break;
    if (status == kStatusOk) status = sent;
  }
  // An input still queued never met its frame (or its frame could not go):
  // that frame is lost.
  if (status == kStatusOk && (queue_.hasInputs() || queue_.hasCoded())) {
    log(kLogError, "failed to encode video: frames held at the end never came out of the encoder",
        family_.endFunction, 0);
    status = kStatusEncodeFailed;
  }
  queue_.clear();
  return status;
}

TRVStatus XdcamEncoderFilter::endOfStream(int32_t flag, int32_t status) {
  TRVStatus last = kStatusOk;
  try {
    if (context_) {
      last = finish();
      context_.reset();
    } else {
      log(kLogWarning, "encoder is not initialized", family_.endFunction, 0);
    }
  } catch (...) {
    last = kStatusEncodeFailed;
  }
  const TRVStatus failure = drainFailure_ != kStatusOk ? drainFailure_ : last;
  drainFailure_ = kStatusOk;
  return next() != nullptr ? passEndOfStreamAfter(flag, status, failure) : last;
}

}  // namespace trv::xdcam
