#include "ff_avc_encoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include <encoderkit/encoder_settings.h>
#include <trv/base.h>
#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>
#include <trv/property.h>
#include <trv/property_ids.h>
#include <trv/property_payloads.h>

#include "avc_units.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace trv::ffavc {
namespace {

// The hardware encoder first; libx264 where it cannot be opened.
constexpr const char* kCandidates[] = {"h264_nvenc", "libx264"};

struct AspectRow {
  int32_t code;
  AVRational ratio;
};
constexpr AspectRow kAspects[] = {{2, {10, 11}}, {3, {1, 1}},    {4, {59, 54}}, {6, {40, 33}},
                                  {7, {4, 3}},   {8, {118, 81}}, {9, {15, 10}}, {11, {2, 1}}};

AVRational aspectOf(int32_t code) {
  for (const AspectRow& row : kAspects)
    if (row.code == code) return row.ratio;
  return {0, 1};
}

}  // namespace

FFAVCEncoder::FFAVCEncoder()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = true, .caught = kStatusEncodeFailed}) {}

FFAVCEncoder::~FFAVCEncoder() {
  for (TRVSample* s : pending_) s->release();
  safeRelease(&logger_);
}

void FFAVCEncoder::takeProperty(const TRVProperty& record) {
  switch (record.id()) {
    case kPropFrameGeometry:
      width_ = record.read<int32_t>(4);
      height_ = record.read<int32_t>(8);
      interlaced_ = record.read<int32_t>(12) != 0;
      break;
    case kPropFrameRate:
      rateNumerator_ = record.read<int32_t>(4);
      rateDenominator_ = record.read<int32_t>(8);
      break;
    case kPropBitRate: bitRateKbps_ = record.read<int32_t>(4); break;
    case kPropLogger: holdReference(logger_, record.read<TRVLogger*>(4)); break;
    case kPropPixelAspectRatio: pixelAspectCode_ = record.read<int32_t>(4); break;
    case kPropProfileLevel:
      profile_ = record.read<int32_t>(4);
      level_ = record.read<int32_t>(8);
      break;
    case kPropGopLength: gopLength_ = record.read<int32_t>(4); break;
    default: break;
  }
}

bool FFAVCEncoder::openWith(const char* name) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (codec == nullptr || rateNumerator_ <= 0 || rateDenominator_ <= 0) return false;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (c == nullptr) return false;
  std::shared_ptr<AVCodecContext> context(c, [](AVCodecContext* p) { avcodec_free_context(&p); });
  c->width = width_;
  c->height = height_;
  c->pix_fmt = codec->pix_fmts != nullptr ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
  c->profile = profile_;
  if (level_ > 0) c->level = level_;
  c->codec_type = AVMEDIA_TYPE_VIDEO;
  c->gop_size = c->keyint_min = gopLength_;
  c->refs = 4;
  c->max_b_frames = 2;
  const int64_t bitRate = int64_t(bitRateKbps_) * 1000;
  c->bit_rate = c->rc_max_rate = c->rc_min_rate = bitRate;
  c->bit_rate_tolerance = 0;
  c->time_base = {rateDenominator_, rateNumerator_};
  c->framerate = {rateNumerator_, rateDenominator_};
  c->sample_aspect_ratio = aspectOf(pixelAspectCode_);
  c->me_cmp = 1;
  c->me_range = 16;
  c->me_subpel_quality = 5;
  c->qmin = 10;
  c->qmax = 51;
  c->max_qdiff = 4;
  c->i_quant_factor = 0.71f;
  c->qcompress = 0.6f;
  if (interlaced_) c->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(c->priv_data, "rc", "cbr", 0);
  av_opt_set(c->priv_data, "coder", "cabac", 0);
  // libx264 keeps a constant rate only against a buffer (one second) and
  // with the HRD's filler; the hardware encoder needs neither.
  if (std::strcmp(name, "libx264") == 0) {
    c->rc_buffer_size = int(std::min<int64_t>(bitRate, INT32_MAX));
    av_opt_set(c->priv_data, "nal-hrd", "cbr", 0);
  }
  if (avcodec_open2(c, codec, nullptr) < 0) return false;
  AVPacket* p = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  packet_ = std::shared_ptr<AVPacket>(p, [](AVPacket* q) { av_packet_free(&q); });
  frame_ = std::shared_ptr<AVFrame>(f, [](AVFrame* q) { av_frame_free(&q); });
  if (p == nullptr || f == nullptr) return false;
  f->format = c->pix_fmt;
  f->width = width_;
  f->height = height_;
  f->interlaced_frame = interlaced_;
  // The engine's interlaced pictures are top field first; libx264 codes the
  // field order each frame tells it.
  f->top_field_first = interlaced_;
  if (av_frame_get_buffer(f, 512) < 0) return false;
  // An interlaced picture's 4:2:0 chroma is reduced field by field, so that
  // no chroma line takes the other field's instant.
  const AVPixFmtDescriptor* coded = av_pix_fmt_desc_get(c->pix_fmt);
  const bool chroma420 = coded != nullptr && coded->log2_chroma_h == 1;
  if (!scaler_.reset(width_, height_, AV_PIX_FMT_UYVY422, width_, c->pix_fmt, SWS_FAST_BILINEAR,
                     interlaced_ && chroma420))
    return false;
  context_ = std::move(context);
  return true;
}

bool FFAVCEncoder::open() {
  if (width_ <= 0 || height_ <= 0) return false;
  for (const char* name : kCandidates)
    if (openWith(name)) return open_ = true;
  return false;
}

void FFAVCEncoder::sendConfiguration() {
  configurationSent_ = true;
  const std::vector<uint8_t> units = avci::toLengthPrefixed(context_->extradata, size_t(std::max(context_->extradata_size, 0)));
  const std::vector<uint8_t> record = avci::buildAvcDecoderConfig(units.data(), units.size());
  prop::CodecPrivateData data;
  if (!record.empty() && record.size() <= sizeof(data.bytes)) {
    data.length = uint32_t(record.size());
    std::memcpy(data.bytes, record.data(), record.size());
    TRVProperty config = makeProperty(data);
    next()->setProperty(&config);
  } else if (logger_ != nullptr) {
    logger_->log(kLogError, "the encoder gives no decoder configuration record the property can carry", this,
                 "FFAVCEncoder::process", 0);
  }
  prop::GopLength gop;
  gop.value = gopLength_;
  TRVProperty length = makeProperty(gop);
  next()->setProperty(&length);
}

TRVStatus FFAVCEncoder::collect() {
  const int received = avcodec_receive_packet(context_.get(), packet_.get());
  if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return kStatusNeedMoreData;
  if (received < 0) return kStatusEncodeFailed;
  TRVSample* input = pending_.front();
  pending_.pop_front();
  const AVPacket* p = packet_.get();
  const std::vector<uint8_t> units = avci::toLengthPrefixed(p->data, size_t(p->size));
  TRVDataSample* coded = nullptr;
  const uint32_t sizes[1] = {uint32_t(units.size())};
  if (createWritableDataSample(&coded, nullptr, sizes, sizes, 1, nullptr, nullptr) != kStatusOk) {
    input->release();
    av_packet_unref(packet_.get());
    return kStatusOutOfMemory;
  }
  std::memcpy(coded->getBuffer(0), units.data(), units.size());
  CodedFrameInfo info;
  const bool key = (p->flags & AV_PKT_FLAG_KEY) != 0 || (gopLength_ > 0 && codedCounter_ % gopLength_ == 0);
  info.keyFrame = key ? 1 : 0;
  info.pictureKind = 1;
  info.temporalOffset = int32_t(p->pts - codedCounter_);
  ++codedCounter_;
  coded->setMetadata(kMetaCodedFrame, &info, sizeof(info));
  TRVSample* out = nullptr;
  TRVStatus status = createSample(&out, coded, input->getAudio(), input->getData(), input->getExtra(),
                                  input->getType(), input->getValue(), input->getRateDenominator(),
                                  input->getFrameNumber(), input->getTimecode());
  av_packet_unref(packet_.get());
  if (status == kStatusOk && out != nullptr) {
    if (!configurationSent_ && next() != nullptr) sendConfiguration();
    status = next() != nullptr ? next()->process(out) : kStatusOk;
    out->release();
  }
  coded->release();
  input->release();
  return status;
}

TRVStatus FFAVCEncoder::process(TRVSample* sample) {
  try {
    TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
    if (video == nullptr) return next() != nullptr ? next()->process(sample) : kStatusWrongPointer;
    int32_t size = 0;
    const uint8_t* picture = codecs::onePicture(video, &size);
    if (picture == nullptr) {
      if (logger_ != nullptr)
        logger_->log(kLogError,
                     ("sample has no video data, frame number - " + std::to_string(sample->getFrameNumber())).c_str(),
                     this, "FFAVCEncoder::process", 198);
      return kStatusWrongData;
    }
    if (!open_ && !open()) return kStatusNotInitialized;
    // The geometry the encoder opened with: the scaler and the frame were
    // made for it, whatever geometry record came since.
    const int32_t width = frame_->width, height = frame_->height;
    const int32_t stride = video->getStride(0) > 0 ? video->getStride(0) : 2 * width;
    // A picture shorter than its rows would be read past its end.
    if (stride < 2 * width || int64_t(stride) * height > size) return kStatusWrongData;
    sample->addRef();
    pending_.push_back(sample);
    if (av_frame_make_writable(frame_.get()) < 0) return kStatusEncodeFailed;
    frame_->pts = presentationCounter_++;
    const uint8_t* planes[4] = {picture};
    const int strides[4] = {stride};
    scaler_.scale(planes, strides, frame_->data, frame_->linesize);
    if (avcodec_send_frame(context_.get(), frame_.get()) < 0) return kStatusEncodeFailed;
    while (!pending_.empty())
      if (const TRVStatus r = collect(); r != kStatusOk) return r;
    return kStatusOk;
  } catch (...) {
    return kStatusEncodeFailed;
  }
}

TRVStatus FFAVCEncoder::endOfStream(int32_t flag, int32_t status) {
  TRVStatus last = kStatusOk;
  try {
    if (open_) {
      avcodec_send_frame(context_.get(), nullptr);
      while (!pending_.empty())
        if ((last = collect()) != kStatusOk) break;
    }
  } catch (...) {
    last = kStatusEncodeFailed;
  }
  // The drain stops at its first non-zero result. "Need more data" with a
  // picture still pending means the encoder gave back no more pictures:
  // those never reach the next filter, so the stream did not end whole.
  TRVStatus failure = last;
  if (last == kStatusNeedMoreData) failure = pending_.empty() ? kStatusOk : kStatusEncodeFailed;
  return next() != nullptr ? passEndOfStreamAfter(flag, status, failure) : failure;
}

}  // namespace trv::ffavc
