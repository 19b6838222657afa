// Feeds arbitrary frames to the decoder. The first input byte picks the
// mode: even, the rest of the input is the frame; odd, the rest patches a
// valid frame made by our encoder (4:4:4 with alpha, interlaced), so that
// the slice and alpha layers are reached quickly.
#include <prores/prores.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

PrDecoderHandle* decoder() {
  static PrDecoderHandle* d = prDecoderCreate(1, nullptr);
  return d;
}

const std::vector<uint8_t>& validFrame() {
  static const std::vector<uint8_t> frame = [] {
    const int w = 40, h = 24;
    std::vector<uint16_t> planes[4];
    for (int p = 0; p < 4; ++p) {
      planes[p].resize(size_t(w) * h);
      for (size_t i = 0; i < planes[p].size(); ++i) planes[p][i] = uint16_t((i * (p + 3) * 37) % (p == 3 ? 65536 : 1024));
    }
    PrPlanarImage img{{planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()},
                      {2 * w, 2 * w, 2 * w, 2 * w}, w, h, 3, 10};
    int32_t budget = 0;
    prFrameSizeBudget(kPrAp4h, 1, w, h, &budget, nullptr);
    std::vector<uint8_t> out(static_cast<size_t>(budget));
    PrEncoderHandle* e = prEncoderCreate(1, nullptr);
    PrEncodeRequest req{kPrAp4h, 1, 1};
    int32_t size = 0;
    prEncoderEncodePlanar(e, &req, &img, out.data(), budget, &size, nullptr);
    prEncoderDestroy(e);
    out.resize(size_t(size));
    return out;
  }();
  return frame;
}

void decode(const uint8_t* data, size_t size) {
  if (size < 20) return;
  const bool shortForm = data[4] == 0x01 && data[5] == 0x12;
  const size_t at = shortForm ? 6 : 16;
  const int width = (data[at] << 8) | data[at + 1];
  const int height = (data[at + 2] << 8) | data[at + 3];
  if (width == 0 || height == 0 || int64_t(width) * height > 256 * 256) return;
  // Destinations of exactly the size each selector asks for, so that rows
  // or columns written past it are caught.
  for (int chroma : {2, 3})
    for (int selector = 0; selector < 3; ++selector) {
      const int w = width >> (selector == 2 ? 1 : 0), h = height >> (selector == 0 ? 0 : 1);
      if (w == 0 || h == 0) continue;
      const int cw = chroma == 3 ? w : (w + 1) / 2;
      std::vector<uint16_t> y(size_t(w) * h), cb(size_t(cw) * h), cr(cb.size()), a(y.size());
      PrPlanarImage img{{y.data(), cb.data(), cr.data(), a.data()}, {2 * w, 2 * cw, 2 * cw, 2 * w}, w, h, chroma, 10};
      prDecoderDecodePlanarScaled(decoder(), data, int32_t(size), &img, selector, 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  if ((data[0] & 1) == 0) {
    decode(data + 1, size - 1);
    return 0;
  }
  // Patches of 3 bytes: a 16-bit offset and a value; a trailing byte cuts.
  std::vector<uint8_t> frame = validFrame();
  size_t i = 1;
  for (; i + 3 <= size; i += 3) frame[((data[i] << 8) | data[i + 1]) % frame.size()] = data[i + 2];
  if (i < size) frame.resize(frame.size() - std::min<size_t>(frame.size(), data[i]));
  std::vector<uint8_t> exact(frame);  // exact size, so overreads are caught
  decode(exact.data(), exact.size());
  return 0;
}
