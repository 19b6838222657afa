#include "faac_like.h"

#include <algorithm>
#include <cstring>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace trv::aac {
namespace {

constexpr uint32_t kFrameSamples = 1024;      // per channel
constexpr uint32_t kMaxFrameBytesPerChannel = 6144 / 8;  // ISO 14496-3: 6144 bits per channel
constexpr uint32_t kAdtsHeaderBytes = 7;
constexpr uint32_t kMaxAdtsFrameBytes = 8191;  // 13-bit frame length

constexpr uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

void writeAdtsHeader(uint8_t* h, int32_t rateIndex, uint32_t channels, uint32_t frameBytes) {
  const uint32_t configuration = channels == 8 ? 7 : channels;
  h[0] = 0xFF;
  h[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  h[2] = uint8_t((2 - 1) << 6 | rateIndex << 2 | configuration >> 2);  // profile LC
  h[3] = uint8_t((configuration & 3) << 6 | frameBytes >> 11);
  h[4] = uint8_t(frameBytes >> 3);
  h[5] = uint8_t((frameBytes & 7) << 5 | 0x1F);  // buffer fullness 0x7FF: variable rate
  h[6] = 0xFC;                                   // and one raw data block
}

// Interleaved little-endian integers of bytes each into planar floats.
void toPlanarFloat(const uint8_t* pcm, uint32_t frames, uint32_t channels, int32_t bytes, AVFrame* f) {
  const float scale = 1.0f / float(1u << (8 * bytes - 1));
  for (uint32_t c = 0; c < channels; ++c) {
    auto* plane = reinterpret_cast<float*>(f->extended_data[c]);
    for (uint32_t k = 0; k < frames; ++k) {
      const uint8_t* s = pcm + (size_t(k) * channels + c) * size_t(bytes);
      uint32_t v = 0;
      for (int32_t b = 0; b < bytes; ++b) v |= uint32_t(s[b]) << (8 * (4 - bytes + b));
      plane[k] = float(int32_t(v) >> (8 * (4 - bytes))) * scale;
    }
  }
}

// The speaker layout of the MPEG-4 channel configuration that the ADTS
// headers and the descriptor name for a channel count (eight channels are
// configuration 7), so that FFmpeg codes the elements that configuration
// holds and needs no program config element; 0 for seven channels and
// more than eight, which have none.
uint64_t configurationLayout(uint32_t channels) {
  switch (channels) {
    case 1: return AV_CH_LAYOUT_MONO;
    case 2: return AV_CH_LAYOUT_STEREO;
    case 3: return AV_CH_LAYOUT_SURROUND;
    case 4: return AV_CH_LAYOUT_4POINT0;
    case 5: return AV_CH_LAYOUT_5POINT0_BACK;
    case 6: return AV_CH_LAYOUT_5POINT1_BACK;
    case 8: return AV_CH_LAYOUT_7POINT1;
    default: return 0;
  }
}

}  // namespace

int32_t samplingFrequencyIndex(uint32_t rate) {
  const auto* found = std::find(std::begin(kRates), std::end(kRates), rate);
  return found == std::end(kRates) ? -1 : int32_t(found - std::begin(kRates));
}

FaacEncoder::~FaacEncoder() = default;

std::unique_ptr<FaacEncoder> FaacEncoder::open(uint32_t sampleRate, uint32_t channels, uint32_t* inputSamples,
                                               uint32_t* maxOutputBytes) {
  const int32_t index = samplingFrequencyIndex(sampleRate);
  if (index < 0 || configurationLayout(channels) == 0 || avcodec_find_encoder(AV_CODEC_ID_AAC) == nullptr)
    return nullptr;
  std::unique_ptr<FaacEncoder> e(new FaacEncoder);
  e->sampleRate_ = sampleRate;
  e->channels_ = channels;
  e->rateIndex_ = index;
  if (inputSamples != nullptr) *inputSamples = kFrameSamples * channels;
  if (maxOutputBytes != nullptr) *maxOutputBytes = kMaxFrameBytesPerChannel * channels + kAdtsHeaderBytes;
  return e;
}

bool FaacEncoder::setConfiguration(const FaacConfiguration& configuration) {
  if (configuration.mpegVersion != 0 || configuration.aacObjectType != 2 || configuration.outputFormat != 1 ||
      configuration.inputFormat < 1 || configuration.inputFormat > 3 || configuration.bitRate <= 0)
    return false;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  AVCodecContext* c = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (c == nullptr) return false;
  std::shared_ptr<AVCodecContext> context(c, [](AVCodecContext* p) { avcodec_free_context(&p); });
  c->sample_rate = int(sampleRate_);
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  if (av_channel_layout_from_mask(&c->ch_layout, configurationLayout(channels_)) < 0) return false;
  c->bit_rate = int64_t(configuration.bitRate) * channels_;
  c->time_base = {1, int(sampleRate_)};
  // FAAC limits its band to bandWidth; FFmpeg chooses its own cut-off.
  av_opt_set_int(c->priv_data, "aac_tns", configuration.useTns != 0, 0);
  av_opt_set_int(c->priv_data, "aac_ms", configuration.allowMidside != 0 ? -1 : 0, 0);
  if (avcodec_open2(c, codec, nullptr) < 0) return false;
  AVFrame* f = av_frame_alloc();
  AVPacket* p = av_packet_alloc();
  frame_ = std::shared_ptr<AVFrame>(f, [](AVFrame* q) { av_frame_free(&q); });
  packet_ = std::shared_ptr<AVPacket>(p, [](AVPacket* q) { av_packet_free(&q); });
  if (f == nullptr || p == nullptr) return false;
  context_ = std::move(context);
  configuration_ = configuration;
  draining_ = false;
  ready_.clear();
  return true;
}

bool FaacEncoder::deliver(uint8_t* output, uint32_t room, int32_t* written) {
  for (;;) {
    const int received = avcodec_receive_packet(context_.get(), packet_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) return false;
    const uint32_t bytes = uint32_t(packet_->size) + kAdtsHeaderBytes;
    if (bytes <= kMaxAdtsFrameBytes) {
      std::vector<uint8_t> frame(bytes);
      writeAdtsHeader(frame.data(), rateIndex_, channels_, bytes);
      std::memcpy(frame.data() + kAdtsHeaderBytes, packet_->data, size_t(packet_->size));
      ready_.push_back(std::move(frame));
    }
    av_packet_unref(packet_.get());
  }
  // Whole frames only, in order, as many as fit.
  size_t taken = 0;
  for (; taken < ready_.size() && *written + ready_[taken].size() <= room; ++taken) {
    std::memcpy(output + *written, ready_[taken].data(), ready_[taken].size());
    *written += int32_t(ready_[taken].size());
  }
  ready_.erase(ready_.begin(), ready_.begin() + long(taken));
  return true;
}

int32_t FaacEncoder::encode(const uint8_t* pcm, uint32_t samples, uint8_t* output, uint32_t room) {
  if (!context_ || output == nullptr) return -1;
  int32_t written = 0;
  if (pcm == nullptr) {
    if (!draining_ && avcodec_send_frame(context_.get(), nullptr) < 0) return -1;
    draining_ = true;
    return deliver(output, room, &written) ? written : -1;
  }
  const uint32_t frames = samples / channels_;
  if (draining_ || frames == 0 || frames > kFrameSamples) return frames == 0 ? 0 : -1;
  AVFrame* f = frame_.get();
  av_frame_unref(f);
  f->format = AV_SAMPLE_FMT_FLTP;
  f->nb_samples = int(frames);
  f->sample_rate = int(sampleRate_);
  if (av_channel_layout_copy(&f->ch_layout, &context_->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0) return -1;
  toPlanarFloat(pcm, frames, channels_, configuration_.inputFormat + 1, f);
  if (avcodec_send_frame(context_.get(), f) < 0) return -1;
  return deliver(output, room, &written) ? written : -1;
}

}  // namespace trv::aac
