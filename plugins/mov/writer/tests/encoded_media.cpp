#include "encoded_media.h"

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/md5.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace movwritertest {

namespace {

void check(int result, const char* what) {
  if (result < 0) {
    char text[256];
    av_strerror(result, text, sizeof(text));
    throw std::runtime_error(std::string(what) + ": " + text);
  }
}

// A moving pattern on every plane, scaled to the component depth.
void fillPicture(AVFrame* frame, int index) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
  for (int c = 0; c < d->nb_components; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    const int w = (c == 1 || c == 2) ? AV_CEIL_RSHIFT(frame->width, d->log2_chroma_w) : frame->width;
    const int h = (c == 1 || c == 2) ? AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h) : frame->height;
    const int maxValue = (1 << comp.depth) - 1;
    for (int y = 0; y < h; ++y) {
      uint8_t* row = frame->data[comp.plane] + ptrdiff_t(y) * frame->linesize[comp.plane];
      for (int x = 0; x < w; ++x) {
        int v = ((x * 3 + y * 2 + index * 7 + c * 40) * 4) % (maxValue + 1);
        if (c == 3) v = maxValue - (x % 64);  // a varying alpha
        if (comp.depth > 8) reinterpret_cast<uint16_t*>(row + comp.offset)[x * comp.step / 2] = uint16_t(v << comp.shift);
        else row[x * comp.step + comp.offset] = uint8_t(v);
      }
    }
  }
}

struct CodecContext {
  AVCodecContext* context = nullptr;
  ~CodecContext() { avcodec_free_context(&context); }
};

}  // namespace

EncodedVideo encodeVideo(const VideoSpec& spec) {
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_encoder_by_name(spec.encoder.c_str());
  if (codec == nullptr) throw std::runtime_error("no encoder " + spec.encoder);
  CodecContext c;
  c.context = avcodec_alloc_context3(codec);
  AVCodecContext* ctx = c.context;
  ctx->width = spec.width;
  ctx->height = spec.height;
  ctx->pix_fmt = av_get_pix_fmt(spec.pixelFormat.c_str());
  ctx->time_base = AVRational{spec.rateDenominator, spec.rateNumerator};
  ctx->framerate = AVRational{spec.rateNumerator, spec.rateDenominator};
  if (spec.bitRate > 0) {
    ctx->bit_rate = spec.bitRate;
    if (spec.encoder == "mpeg2video") {
      ctx->rc_min_rate = ctx->rc_max_rate = spec.bitRate;
      ctx->rc_buffer_size = int(spec.bitRate / 2);
    }
  }
  if (spec.gop > 0) ctx->gop_size = spec.gop;
  if (spec.maxBFrames >= 0) ctx->max_b_frames = spec.maxBFrames;
  if (spec.interlaced) ctx->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  if (spec.encoder == "libx264") ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  for (const auto& [k, v] : spec.options) av_dict_set(&options, k.c_str(), v.c_str(), 0);
  const int opened = avcodec_open2(ctx, codec, &options);
  av_dict_free(&options);
  check(opened, "avcodec_open2");

  EncodedVideo out;
  if (ctx->extradata_size > 0) out.extradata.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
  AVFrame* frame = av_frame_alloc();
  frame->format = ctx->pix_fmt;
  frame->width = spec.width;
  frame->height = spec.height;
  frame->color_primaries = ctx->color_primaries;
  frame->color_trc = ctx->color_trc;
  frame->colorspace = ctx->colorspace;
  check(av_frame_get_buffer(frame, 0), "av_frame_get_buffer");
  AVPacket* packet = av_packet_alloc();
  int decodeIndex = 0;
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      Packet p;
      p.data.assign(packet->data, packet->data + packet->size);
      p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      size_t statsSize = 0;
      const uint8_t* stats = av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &statsSize);
      if (stats != nullptr && statsSize >= 5) {
        const int type = stats[4];
        p.pictureKind = type == AV_PICTURE_TYPE_I ? 2 : type == AV_PICTURE_TYPE_P ? 4 : type == AV_PICTURE_TYPE_B ? 5 : 0;
      }
      if (packet->pts != AV_NOPTS_VALUE) p.temporalOffset = int32_t(packet->pts - decodeIndex);
      ++decodeIndex;
      out.packets.push_back(std::move(p));
      av_packet_unref(packet);
    }
  };
  for (int i = 0; i < spec.frames; ++i) {
    check(av_frame_make_writable(frame), "av_frame_make_writable");
    fillPicture(frame, i);
    frame->pts = i;
    if (spec.interlaced) {
      frame->interlaced_frame = 1;
      frame->top_field_first = 1;
    }
    check(avcodec_send_frame(ctx, frame), "avcodec_send_frame");
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  return out;
}

EncodedAudio encodeAac(int channels, int samples, int bitRate) {
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  CodecContext c;
  c.context = avcodec_alloc_context3(codec);
  AVCodecContext* ctx = c.context;
  ctx->sample_rate = 48000;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&ctx->ch_layout, channels);
  ctx->bit_rate = bitRate;
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  check(avcodec_open2(ctx, codec, nullptr), "avcodec_open2 aac");
  EncodedAudio out;
  // ES descriptor: tag 3, ES id 0, no flags; tag 4 (object type 0x40,
  // stream type 5, buffer size, maximum and average bit rate) with the
  // tag 5 AudioSpecificConfig; tag 6 predefined 2.
  const uint32_t buffer = uint32_t(bitRate / 8);
  const Bytes asc(ctx->extradata, ctx->extradata + ctx->extradata_size);
  Bytes dsi = {0x05, uint8_t(asc.size())};
  dsi.insert(dsi.end(), asc.begin(), asc.end());
  Bytes dcd = {0x04, uint8_t(13 + dsi.size()), 0x40, 0x15, uint8_t(buffer >> 16), uint8_t(buffer >> 8), uint8_t(buffer)};
  for (int i = 0; i < 2; ++i) {
    for (int s = 24; s >= 0; s -= 8) dcd.push_back(uint8_t(uint32_t(bitRate) >> s));
  }
  dcd.insert(dcd.end(), dsi.begin(), dsi.end());
  Bytes es = {0x03, uint8_t(3 + dcd.size() + 3), 0x00, 0x00, 0x00};
  es.insert(es.end(), dcd.begin(), dcd.end());
  es.insert(es.end(), {0x06, 0x01, 0x02});
  out.esDescriptor = es;

  AVFrame* frame = av_frame_alloc();
  frame->format = ctx->sample_fmt;
  frame->nb_samples = ctx->frame_size;
  av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
  check(av_frame_get_buffer(frame, 0), "aac frame");
  AVPacket* packet = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      out.units.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  for (int done = 0; done < samples; done += ctx->frame_size) {
    av_frame_make_writable(frame);
    for (int ch = 0; ch < channels; ++ch) {
      auto* plane = reinterpret_cast<float*>(frame->data[ch]);
      for (int i = 0; i < ctx->frame_size; ++i) plane[i] = 0.2f * float(((done + i) * (ch + 3)) % 200 - 100) / 100.0f;
    }
    frame->pts = done;
    check(avcodec_send_frame(ctx, frame), "aac send");
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  return out;
}

namespace {

std::vector<Bytes> nalUnits(const Bytes& annexB) {
  std::vector<Bytes> units;
  size_t i = 0, start = std::string::npos;
  auto startCodeAt = [&](size_t at) {
    return at + 3 <= annexB.size() && annexB[at] == 0 && annexB[at + 1] == 0 && annexB[at + 2] == 1;
  };
  while (i < annexB.size()) {
    if (startCodeAt(i)) {
      if (start != std::string::npos) {
        size_t end = i;
        while (end > start && annexB[end - 1] == 0) --end;
        units.emplace_back(annexB.begin() + long(start), annexB.begin() + long(end));
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != std::string::npos && start < annexB.size()) units.emplace_back(annexB.begin() + long(start), annexB.end());
  return units;
}

}  // namespace

void toLengthPrefixed(EncodedVideo& video) {
  Bytes sps, pps;
  for (const Bytes& nal : nalUnits(video.extradata)) {
    if ((nal[0] & 0x1F) == 7) sps = nal;
    if ((nal[0] & 0x1F) == 8) pps = nal;
  }
  Bytes avcc = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1, uint8_t(sps.size() >> 8), uint8_t(sps.size())};
  avcc.insert(avcc.end(), sps.begin(), sps.end());
  avcc.insert(avcc.end(), {1, uint8_t(pps.size() >> 8), uint8_t(pps.size())});
  avcc.insert(avcc.end(), pps.begin(), pps.end());
  video.extradata = avcc;
  for (Packet& p : video.packets) {
    Bytes out;
    for (const Bytes& nal : nalUnits(p.data)) {
      const uint8_t type = nal[0] & 0x1F;
      if (type == 7 || type == 8 || type == 9) continue;  // parameter sets live in avcC
      const uint32_t n = uint32_t(nal.size());
      out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
      out.insert(out.end(), nal.begin(), nal.end());
    }
    p.data = std::move(out);
  }
}

Bytes makePcm(int channels, int bytesPerSample, int frames, int seed) {
  Bytes out(size_t(channels) * bytesPerSample * frames);
  uint32_t state = 0x9E3779B9u * uint32_t(seed + 1);
  for (uint8_t& b : out) {
    state = state * 1664525u + 1013904223u;
    b = uint8_t(state >> 24);
  }
  return out;
}

std::string md5Hex(const uint8_t* data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, data, size);
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

VideoSpec videoSpec(const char* encoder, const char* pixelFormat, int width, int height, int frames,
                    std::map<std::string, std::string> options) {
  VideoSpec s;
  s.encoder = encoder;
  s.pixelFormat = pixelFormat;
  s.width = width;
  s.height = height;
  s.frames = frames;
  s.options = std::move(options);
  return s;
}

}  // namespace movwritertest
