/*
 * Runs FFmpeg's ProRes coders on planar 16-bit sample buffers, so that the tests have an
 * independent encoder and decoder to compare with. Pictures come from lavfi fixtures through
 * content(), pass through an encoder handle that is opened, fed and closed, and come back from
 * ffmpegDecode() together with the errors logged on the way. psnr() and maxDifference() then
 * compare two results plane by plane. The log sink is shared by the whole process, so decodes that
 * capture errors must not overlap.
 */
#include "ffmpeg_peer.h"

#include <vorlan/testsupport/fixtures.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace prores::test {
namespace {

// Guards the sink pointer and the string behind it, because FFmpeg may log from its own slice
// threads.
std::mutex gLogMutex;
std::string* gLogSink = nullptr;

// Messages less severe than an error are dropped before the lock is taken. A longer message is cut
// to 1023 characters, and with no sink set nothing is kept.
void logCallback(void*, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_ERROR) return;
  std::lock_guard lock(gLogMutex);
  if (!gLogSink) return;
  char line[1024];
  vsnprintf(line, sizeof(line), fmt, args);
  gLogSink->append(std::string(line));
}

// Collects FFmpeg's errors in the given string for as long as the object lives, so the string must
// outlive it. There is one sink: a second capture would take over from the first, and the end of
// either stops both.
struct LogCapture {
  explicit LogCapture(std::string* sink) {
    std::lock_guard lock(gLogMutex);
    av_log_set_callback(logCallback);
    gLogSink = sink;
  }
  // The callback stays installed. With no sink it discards messages, so FFmpeg's errors outside a
  // capture do not reach stderr.
  ~LogCapture() {
    std::lock_guard lock(gLogMutex);
    gLogSink = nullptr;
  }
};

}  // namespace

// Rows are stored without padding. An empty alpha vector is how the rest of the code recognises a
// picture without alpha.
Planes::Planes(int w, int h, int chromaFormat, bool alpha, int bitDepth)
    : width(w), height(h), chroma(chromaFormat), bits(bitDepth) {
  y.assign(size_t(w) * h, 0);
  cb.assign(size_t(chromaWidth()) * h, 0);
  cr.assign(size_t(chromaWidth()) * h, 0);
  if (alpha) a.assign(size_t(w) * h, 0);
}

// Describes the buffers without copying them, so the view is valid only until a plane is resized
// or the object goes away. Strides are in bytes, two per sample: 720 luma samples give 1440.
PrPlanarImage Planes::view() {
  PrPlanarImage v{};
  v.plane[0] = y.data();
  v.plane[1] = cb.data();
  v.plane[2] = cr.data();
  v.plane[3] = a.empty() ? nullptr : a.data();
  v.stride[0] = v.stride[3] = 2 * width;
  v.stride[1] = v.stride[2] = 2 * chromaWidth();
  v.width = width;
  v.height = height;
  v.chroma = chroma;
  v.bits = bits;
  return v;
}

// Each frame starts with its big-endian size, which includes the size field itself. An incomplete
// frame at the end is left out.
std::vector<Bytes> splitFrames(const Bytes& data) {
  std::vector<Bytes> frames;
  size_t pos = 0;
  while (pos + 8 <= data.size()) {
    const size_t size = (size_t(data[pos]) << 24) | (size_t(data[pos + 1]) << 16) | (size_t(data[pos + 2]) << 8) |
                        data[pos + 3];
    // A size below 8 could not hold the size and the tag, and a size of 0 would keep the loop in
    // place forever.
    if (size < 8 || pos + size > data.size()) break;
    frames.emplace_back(data.begin() + long(pos), data.begin() + long(pos + size));
    pos += size;
  }
  return frames;
}

// A file that cannot be opened gives an empty result and no exception; content() catches that with
// its length check.
Bytes readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The result is 0 or FFmpeg's negative error code. The planes are filled only on success, whereas
// the errors are collected either way.
FfDecode ffmpegDecode(const Bytes& frame, int threads) {
  FfDecode out;
  LogCapture capture(&out.errors);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PRORES);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // With explode set, damaged data makes the decoder return an error rather than hide the damage
  // and carry on.
  ctx->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
  ctx->thread_count = threads;
  // Slice threads add no delay, so the one packet sent yields its frame at once. Frame threads
  // would hold it back until more packets or a flush arrived.
  ctx->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("cannot open FFmpeg's prores decoder");
  AVPacket* pkt = av_packet_alloc();
  // The data is copied into a packet from av_new_packet() because FFmpeg's bit readers may read
  // past the end and need the padding it adds.
  av_new_packet(pkt, int(frame.size()));
  std::memcpy(pkt->data, frame.data(), frame.size());
  AVFrame* f = av_frame_alloc();
  out.result = avcodec_send_packet(ctx, pkt);
  if (out.result >= 0) out.result = avcodec_receive_frame(ctx, f);
  if (out.result >= 0) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    const int chroma = desc->log2_chroma_w ? 2 : 3;
    const bool alpha = desc->flags & AV_PIX_FMT_FLAG_ALPHA;
    out.planes = Planes(f->width, f->height, chroma, alpha, 10);
    // Copied row by row, since FFmpeg's line size is in bytes and may include alignment padding,
    // while our rows are packed.
    auto copy = [&](int p, std::vector<uint16_t>& dst, int w) {
      for (int r = 0; r < f->height; ++r)
        std::memcpy(dst.data() + size_t(r) * w, f->data[p] + size_t(r) * f->linesize[p], size_t(w) * 2);
    };
    copy(0, out.planes.y, f->width);
    copy(1, out.planes.cb, out.planes.chromaWidth());
    copy(2, out.planes.cr, out.planes.chromaWidth());
    if (alpha) copy(3, out.planes.a, f->width);
    out.result = 0;
  }
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

// Everything one open encoder needs. The caller owns it from ffmpegEncoderOpen() until
// ffmpegEncoderClose().
struct FfEncoder {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  int64_t pts = 0;
};

FfEncoder* ffmpegEncoderOpen(const std::string& name, int profile, int width, int height, int chroma, bool alpha,
                             int threads, int alphaBits, bool tff, bool bff, int bitsPerMb) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec) throw std::runtime_error("no FFmpeg encoder " + name);
  auto* e = new FfEncoder;
  e->ctx = avcodec_alloc_context3(codec);
  e->ctx->width = width;
  e->ctx->height = height;
  e->ctx->time_base = {1, 25};
  e->ctx->pix_fmt = alpha ? AV_PIX_FMT_YUVA444P10LE : chroma == 3 ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV422P10LE;
  e->ctx->thread_count = threads;
  e->ctx->profile = profile;
  // This sets interlaced coding for the encoder as a whole; the frame further down carries the
  // field order as well.
  if (tff || bff) {
    e->ctx->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
    e->ctx->field_order = tff ? AV_FIELD_TT : AV_FIELD_BB;
  }
  AVDictionary* opts = nullptr;
  // These are private options of prores_ks and are not passed to other encoders. A bitsPerMb of 0
  // leaves the rate to the encoder's own default.
  if (name == "prores_ks") {
    av_dict_set_int(&opts, "profile", profile, 0);
    av_dict_set_int(&opts, "alpha_bits", alpha ? alphaBits : 0, 0);
    if (bitsPerMb > 0) av_dict_set_int(&opts, "bits_per_mb", bitsPerMb, 0);
  }
  if (avcodec_open2(e->ctx, codec, &opts) < 0) throw std::runtime_error("cannot open " + name);
  av_dict_free(&opts);
  e->frame = av_frame_alloc();
  e->frame->format = e->ctx->pix_fmt;
  e->frame->width = width;
  e->frame->height = height;
  // The format and size must be set first, as the buffer is laid out from them.
  av_frame_get_buffer(e->frame, 64);
  if (tff || bff) {
    e->frame->interlaced_frame = 1;
    e->frame->top_field_first = tff;
  }
  e->pkt = av_packet_alloc();
  return e;
}

// Encodes one picture, which must have the size and chroma format the encoder was opened with. The
// encoder is not flushed, so a codec that delays its output would give an empty result here.
Bytes ffmpegEncode(FfEncoder* e, const Planes& p) {
  // The encoder may still hold a reference to the previous picture's buffer; this gives us a
  // private one before it is overwritten.
  av_frame_make_writable(e->frame);
  auto copy = [&](int plane, const std::vector<uint16_t>& src, int w) {
    for (int r = 0; r < p.height; ++r)
      std::memcpy(e->frame->data[plane] + size_t(r) * e->frame->linesize[plane], src.data() + size_t(r) * w,
                  size_t(w) * 2);
  };
  copy(0, p.y, p.width);
  copy(1, p.cb, p.chromaWidth());
  copy(2, p.cr, p.chromaWidth());
  // The fourth plane exists only if the encoder was opened with alpha, and then the picture needs
  // a full alpha plane too.
  if (e->frame->data[3]) {
    // FFmpeg takes 10-bit alpha.
    std::vector<uint16_t> a10(p.a.size());
    // Our alpha is 16 bits wide, so 65535 becomes 1023.
    for (size_t i = 0; i < a10.size(); ++i) a10[i] = uint16_t(p.a[i] >> 6);
    copy(3, a10, p.width);
  }
  // FFmpeg expects timestamps to increase, so the count lives in the handle and continues across
  // calls.
  e->frame->pts = e->pts++;
  Bytes out;
  if (avcodec_send_frame(e->ctx, e->frame) < 0) throw std::runtime_error("FFmpeg encode failed");
  while (avcodec_receive_packet(e->ctx, e->pkt) == 0) {
    out.assign(e->pkt->data, e->pkt->data + e->pkt->size);
    av_packet_unref(e->pkt);
  }
  return out;
}

namespace {
// Copies the three colour planes only, which is enough for the batch encoder because it opens
// without alpha.
void fillFrame(FfEncoder* e, const Planes& p) {
  av_frame_make_writable(e->frame);
  auto copy = [&](int plane, const std::vector<uint16_t>& src, int w) {
    for (int r = 0; r < p.height; ++r)
      std::memcpy(e->frame->data[plane] + size_t(r) * e->frame->linesize[plane], src.data() + size_t(r) * w,
                  size_t(w) * 2);
  };
  copy(0, p.y, p.width);
  copy(1, p.cb, p.chromaWidth());
  copy(2, p.cr, p.chromaWidth());
}
}  // namespace

// Encodes a sequence with one encoder. The list must not be empty, and all pictures must match the
// first, whose size and chroma format set up the encoder.
std::vector<Bytes> ffmpegEncodeBatch(const std::string& codec, int profile, const std::vector<Planes>& pictures,
                                     int threads, int bitsPerMb) {
  const Planes& first = pictures.front();
  FfEncoder* e = ffmpegEncoderOpen(codec, profile, first.width, first.height, first.chroma, false, threads, 16, false,
                                   false, bitsPerMb);
  std::vector<Bytes> out;
  // With several threads packets may come late, so whatever is ready is taken after each picture
  // and the rest after the flush.
  auto drain = [&] {
    while (avcodec_receive_packet(e->ctx, e->pkt) == 0) {
      out.emplace_back(e->pkt->data, e->pkt->data + e->pkt->size);
      av_packet_unref(e->pkt);
    }
  };
  for (const Planes& p : pictures) {
    fillFrame(e, p);
    e->frame->pts = e->pts++;
    avcodec_send_frame(e->ctx, e->frame);
    drain();
  }
  // A null frame tells the encoder that no more input follows, which releases the packets it still
  // holds.
  avcodec_send_frame(e->ctx, nullptr);
  drain();
  ffmpegEncoderClose(e);
  return out;
}

// Accepts null. The handle itself goes last because the three FFmpeg objects are reached through
// it.
void ffmpegEncoderClose(FfEncoder* e) {
  if (!e) return;
  av_packet_free(&e->pkt);
  av_frame_free(&e->frame);
  avcodec_free_context(&e->ctx);
  delete e;
}

// Whether alpha is coded depends on the picture: a non-empty alpha plane turns it on.
Bytes ffmpegEncodeOnce(const std::string& codec, int profile, const Planes& picture, int alphaBits) {
  FfEncoder* e =
      ffmpegEncoderOpen(codec, profile, picture.width, picture.height, picture.chroma, !picture.a.empty(), 1, alphaBits);
  Bytes out = ffmpegEncode(e, picture);
  ffmpegEncoderClose(e);
  return out;
}

// The profile is a four-character code with its first character in the highest byte.
void writeMov(const std::filesystem::path& file, const std::vector<Bytes>& frames, int width, int height,
              uint32_t profile, bool interlaced) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "mov", file.c_str()) < 0) throw std::runtime_error("no mov muxer");
  AVStream* st = avformat_new_stream(out, nullptr);
  st->time_base = {1, 25};
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  st->codecpar->codec_id = AV_CODEC_ID_PRORES;
  // MKTAG puts its first argument in the lowest byte, so the characters are passed from the top
  // down to keep their order in the file.
  st->codecpar->codec_tag = MKTAG(char(profile >> 24), char(profile >> 16), char(profile >> 8), char(profile));
  st->codecpar->width = width;
  st->codecpar->height = height;
  st->codecpar->field_order = interlaced ? AV_FIELD_TT : AV_FIELD_PROGRESSIVE;
  if (avio_open(&out->pb, file.c_str(), AVIO_FLAG_WRITE) < 0) throw std::runtime_error("cannot write " + file.string());
  if (avformat_write_header(out, nullptr) < 0) throw std::runtime_error("mov header failed");
  int64_t pts = 0;
  for (const Bytes& f : frames) {
    AVPacket* pkt = av_packet_alloc();
    av_new_packet(pkt, int(f.size()));
    std::memcpy(pkt->data, f.data(), f.size());
    pkt->stream_index = 0;
    // Writing the header may change the stream's time base, so the 1/25 s frame times are
    // converted to whatever it is now.
    pkt->pts = pkt->dts = av_rescale_q(pts++, {1, 25}, st->time_base);
    pkt->duration = av_rescale_q(1, {1, 25}, st->time_base);
    // ProRes frames do not depend on one another, so each is a point to seek to.
    pkt->flags |= AV_PKT_FLAG_KEY;
    // The muxer takes over the packet's data, and the free that follows releases only the emptied
    // packet.
    av_interleaved_write_frame(out, pkt);
    av_packet_free(&pkt);
  }
  // The mov index is written here, so this has to come before the file is closed.
  av_write_trailer(out);
  avio_closep(&out->pb);
  avformat_free_context(out);
}

namespace {
const std::vector<uint16_t>& planeOf(const Planes& p, int i) { return i == 0 ? p.y : i == 1 ? p.cb : i == 2 ? p.cr : p.a; }
}  // namespace

// Gives 0 for planes that are empty or differ in size, and 200 for identical ones, where the
// formula would divide by zero. The peak follows the bit depth of the first picture: at 10 bits,
// an error of 1 in every sample gives about 60.2 dB.
double psnr(const Planes& a, const Planes& b, int plane) {
  const auto& x = planeOf(a, plane);
  const auto& y = planeOf(b, plane);
  if (x.size() != y.size() || x.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double d = double(x[i]) - double(y[i]);
    sum += d * d;
  }
  if (sum == 0) return 200;
  const double peak = double((1 << a.bits) - 1);
  return 10 * std::log10(peak * peak * double(x.size()) / sum);
}

int maxDifference(const Planes& a, const Planes& b, int plane) {
  const auto& x = planeOf(a, plane);
  const auto& y = planeOf(b, plane);
  // Larger than two 16-bit samples can ever differ, so planes of different size fail any sensible
  // limit.
  if (x.size() != y.size()) return 1 << 20;
  int m = 0;
  for (size_t i = 0; i < x.size(); ++i) m = std::max(m, std::abs(int(x[i]) - int(y[i])));
  return m;
}

// Returns one frame of a generated 10-bit picture. The fixture holds two frames, so frameIndex can
// be 0 or 1; a higher one ends in the exception below.
Planes content(const std::string& source, int width, int height, int chroma, int frameIndex) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string fmt = chroma == 3 ? "yuv444p10le" : "yuv422p10le";
  std::string input;
  if (source == "noise")
    input = "nullsrc=s=" + size + ",format=" + fmt + ",geq=lum='random(1)*1023':cb='random(2)*1023':cr='random(3)*1023'";
  else
    input = source + "=s=" + size;
  // The name carries the source, size and format, so that different requests do not share a
  // fixture file.
  const std::string name = "prores_" + source + "_" + size + "_" + fmt + ".yuv";
  const auto file = vorlan::test::fixture(
      {name, {"-f", "lavfi", "-i", input, "-frames:v", "2", "-pix_fmt", fmt, "-f", "rawvideo"}});
  const Bytes raw = readBytes(file);
  Planes p(width, height, chroma, false, 10);
  const size_t frameSamples = p.y.size() + p.cb.size() + p.cr.size();
  // In bytes, at two per sample: a 720x486 4:2:2 frame has 699840 samples, so frame 1 starts at
  // byte 1399680.
  const size_t offset = size_t(frameIndex) * frameSamples * 2;
  if (raw.size() < offset + frameSamples * 2) throw std::runtime_error("short content fixture " + name);
  const uint8_t* src = raw.data() + offset;
  // The raw file holds the planes one after another, Y, Cb and Cr, without row padding, which is
  // also the layout of Planes.
  std::memcpy(p.y.data(), src, p.y.size() * 2);
  std::memcpy(p.cb.data(), src + p.y.size() * 2, p.cb.size() * 2);
  std::memcpy(p.cr.data(), src + (p.y.size() + p.cb.size()) * 2, p.cr.size() * 2);
  return p;
}

// Sizes the output from the frame's own header, width in bytes 16 and 17 and height in 18 and 19,
// then decodes into it. Apart from the -2 for a frame too short to hold them, the result is the
// decoder's own; the tests expect it to equal the frame's size.
int ourDecode(PrDecoderHandle* decoder, const Bytes& frame, Planes* out, int chroma, bool alpha) {
  if (frame.size() < 20) return -2;
  const int width = (frame[16] << 8) | frame[17];
  const int height = (frame[18] << 8) | frame[19];
  *out = Planes(width, height, chroma, alpha, 10);
  // The view has to be taken after the planes are assigned, because it points into their new
  // buffers.
  PrPlanarImage v = out->view();
  return prDecoderDecodePlanar(decoder, frame.data(), int32_t(frame.size()), &v, 0);
}

}  // namespace prores::test
