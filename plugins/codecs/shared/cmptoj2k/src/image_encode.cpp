#include "image_encode.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cmptoj2k/cmpto_j2k_enc.h"
#include "codecopenjpeg/openjpeg_handles.h"

extern "C" {
#include <openjpeg.h>
}

namespace cmpto {
namespace {

using trv::codecs::OpenJpegCodec;
using trv::codecs::OpenJpegImage;
using trv::codecs::OpenJpegStream;

struct MemorySink {
  std::vector<uint8_t>* bytes;
  size_t position = 0;
};

OPJ_SIZE_T writeSink(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* sink = static_cast<MemorySink*>(user);
  if (sink->position + count > sink->bytes->size()) sink->bytes->resize(sink->position + count);
  std::memcpy(sink->bytes->data() + sink->position, buffer, count);
  sink->position += count;
  return count;
}

OPJ_OFF_T skipSink(OPJ_OFF_T count, void* user) {
  auto* sink = static_cast<MemorySink*>(user);
  if (count < 0 && size_t(-count) > sink->position) return -1;
  sink->position = size_t(OPJ_OFF_T(sink->position) + count);
  if (sink->position > sink->bytes->size()) sink->bytes->resize(sink->position);
  return count;
}

OPJ_BOOL seekSink(OPJ_OFF_T offset, void* user) {
  auto* sink = static_cast<MemorySink*>(user);
  if (offset < 0) return OPJ_FALSE;
  sink->position = size_t(offset);
  if (sink->position > sink->bytes->size()) sink->bytes->resize(sink->position);
  return OPJ_TRUE;
}

template <int Level>
void keep(const char* text, void* user) {
  if (text == nullptr) return;
  static_cast<std::vector<Message>*>(user)->push_back({Level, trv::codecs::openJpegLine(text)});
}

int precisionOf(int format) { return format == CMPTO_422_U10_V210 ? 10 : 8; }

// One row of the layout into the three planes.
void unpackRow(int format, const uint8_t* row, int width, int32_t* y, int32_t* cb, int32_t* cr) {
  if (format == CMPTO_422_U8_P1020) {
    for (int x = 0; x < width; x += 2) {
      const uint8_t* p = row + 2 * x;
      cb[x / 2] = p[0];
      y[x] = p[1];
      cr[x / 2] = p[2];
      if (x + 1 < width) y[x + 1] = p[3];
    }
    return;
  }
  // v210: the samples in order Cb Y Cr Y …, three to a 32-bit word.
  int counts[3] = {0, 0, 0};  // luma, chroma positions written
  const int chroma = (width + 1) / 2;
  for (int index = 0;; ++index) {
    const int word = index / 3, shift = 10 * (index % 3);
    const uint32_t w = uint32_t(row[4 * word]) | uint32_t(row[4 * word + 1]) << 8 |
                       uint32_t(row[4 * word + 2]) << 16 | uint32_t(row[4 * word + 3]) << 24;
    const int32_t value = int32_t((w >> shift) & 0x3ff);
    const int kind = index % 4;
    if (kind == 1 || kind == 3) {
      if (counts[0] < width) y[counts[0]++] = value;
    } else if (kind == 0) {
      if (counts[1] < chroma) cb[counts[1]++] = value;
    } else {
      if (counts[2] < chroma) cr[counts[2]++] = value;
    }
    if (counts[0] >= width && counts[1] >= chroma && counts[2] >= chroma) break;
  }
}

OpenJpegImage makeImage(const StreamSettings& s, const uint8_t* samples, size_t stride) {
  const int precision = precisionOf(s.format);
  opj_image_cmptparm_t parts[3];
  std::memset(parts, 0, sizeof(parts));
  for (int i = 0; i < 3; ++i) {
    parts[i].dx = i == 0 ? 1 : 2;
    parts[i].dy = 1;
    parts[i].w = OPJ_UINT32(i == 0 ? s.width : (s.width + 1) / 2);
    parts[i].h = OPJ_UINT32(s.height);
    parts[i].prec = OPJ_UINT32(precision);
    parts[i].sgnd = 0;
  }
  OpenJpegImage image(opj_image_create(3, parts, OPJ_CLRSPC_SYCC));
  if (!image) return image;
  image->x0 = 0;
  image->y0 = 0;
  image->x1 = OPJ_UINT32(s.width);
  image->y1 = OPJ_UINT32(s.height);
  const int chroma = (s.width + 1) / 2;
  for (int r = 0; r < s.height; ++r)
    unpackRow(s.format, samples + size_t(r) * stride, s.width, image->comps[0].data + size_t(r) * s.width,
              image->comps[1].data + size_t(r) * chroma, image->comps[2].data + size_t(r) * chroma);
  return image;
}

bool encodeOnce(const StreamSettings& s, opj_image_t* image, float ratio, std::vector<uint8_t>& out,
                std::vector<Message>& messages, int threads) {
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.numresolution = s.resolutions;
  p.cblockw_init = s.codeblockWidth;
  p.cblockh_init = s.codeblockHeight;
  if (s.precinctWidth > 0 && s.precinctHeight > 0) {
    p.csty |= 0x01;
    p.res_spec = s.resolutions;
    for (int i = 0; i < s.resolutions; ++i) {
      p.prcw_init[i] = s.precinctWidth;
      p.prch_init[i] = s.precinctHeight;
    }
  }
  p.tcp_mct = char(s.mct);
  p.prog_order = OPJ_PROG_ORDER(s.progression);
  p.irreversible = s.lossless ? 0 : 1;
  p.tcp_numlayers = 1;
  p.cp_disto_alloc = 1;
  p.tcp_rates[0] = s.lossless ? 0.0f : ratio;
  if (s.tileWidth > 0 && s.tileHeight > 0) {
    p.tile_size_on = OPJ_TRUE;
    p.cp_tdx = s.tileWidth;
    p.cp_tdy = s.tileHeight;
  }
  OpenJpegCodec codec(opj_create_compress(OPJ_CODEC_J2K));
  if (!codec) return false;
  messages.clear();
  opj_set_error_handler(codec.get(), keep<0>, &messages);
  opj_set_warning_handler(codec.get(), keep<1>, &messages);
  opj_set_info_handler(codec.get(), keep<2>, &messages);
  if (!opj_setup_encoder(codec.get(), &p, image)) return false;
  if (threads > 1 && !opj_codec_set_threads(codec.get(), threads)) return false;
  out.clear();
  MemorySink sink{&out};
  OpenJpegStream stream(opj_stream_create(1 << 20, OPJ_FALSE));
  if (!stream) return false;
  opj_stream_set_user_data(stream.get(), &sink, nullptr);
  opj_stream_set_write_function(stream.get(), writeSink);
  opj_stream_set_skip_function(stream.get(), skipSink);
  opj_stream_set_seek_function(stream.get(), seekSink);
  if (!opj_start_compress(codec.get(), image, stream.get()) || !opj_encode(codec.get(), stream.get()) ||
      !opj_end_compress(codec.get(), stream.get()))
    return false;
  out.resize(sink.position);
  return !out.empty();
}

// The first aim of a rate-limited coding, as a share of its limit.
constexpr double kFirstAim = 0.998;

}  // namespace

size_t minimumRowBytes(int format, int width) {
  if (width <= 0) return 0;
  if (format == CMPTO_422_U8_P1020) return size_t(2) * size_t((width + 1) / 2 * 2);
  if (format == CMPTO_422_U10_V210) return size_t((width + 5) / 6) * 16;
  return 0;
}

bool encodeImage(const StreamSettings& s, const uint8_t* samples, size_t size, std::vector<uint8_t>& codestream,
                 std::vector<Message>& messages, int threads) {
  const size_t rowBytes = minimumRowBytes(s.format, s.width);
  if (rowBytes == 0 || s.height <= 0 || samples == nullptr || s.resolutions < 1 || s.resolutions > 33) return false;
  const size_t stride = size / size_t(s.height);
  if (stride < rowBytes) return false;
  // OpenJPEG takes a one-tile image's samples over, so every attempt codes
  // an image of its own.
  if (s.lossless || s.limit == 0) {
    auto image = makeImage(s, samples, stride);
    return image && encodeOnce(s, image.get(), 0.0f, codestream, messages, threads);
  }
  // OpenJPEG's rate counts every component at full size; the ratio aims at
  // the limit and is raised until the codestream fits it. Busy pictures land
  // within a few hundred bytes of their aim, either side, so the first aim
  // sits a little below the limit: a second coding costs a whole picture's
  // time.
  const double raw = 3.0 * precisionOf(s.format) * double(s.width) * double(s.height) / 8.0;
  double target = double(s.limit) * kFirstAim;
  for (int attempt = 0; attempt < 6; ++attempt) {
    const float ratio = float(std::max(1.0, raw / target));
    auto image = makeImage(s, samples, stride);
    if (!image || !encodeOnce(s, image.get(), ratio, codestream, messages, threads)) return false;
    if (codestream.size() <= s.limit) return true;
    target *= 0.98 * double(s.limit) / double(codestream.size());
  }
  return false;
}

}  // namespace cmpto
