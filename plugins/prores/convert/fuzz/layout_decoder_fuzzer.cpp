// Feeds arbitrary frames to the decoder for every pixel layout, with the
// destination sized exactly as the decoder's checks allow: the first input
// byte picks the layout and the scale, the rest is the frame (or, with the
// top bit set, patches of a valid 4:4:4 frame with alpha).
#include <prores/convert.h>
#include <prores/prores.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kLayouts[] = {kPr2vuy, kPrV210, kPrW216, kPrV216, kPrY416, kPrR4fl, kPrR408, kPrY408,
                                 kPrV408, kPrArgb32, kPrBgra, kPrR10k, kPrN302, kPrR210, kPrB64a, kPrYuvs};

PrDecoderHandle* decoder() {
  static PrDecoderHandle* d = prDecoderCreate(1, nullptr);
  return d;
}

const std::vector<uint8_t>& validFrame() {
  static const std::vector<uint8_t> frame = [] {
    const int w = 40, h = 24;
    std::vector<uint8_t> argb(size_t(4 * w * h));
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = uint8_t(i * 37);
    const PrImageBuffer img{argb.data(), 4 * w, kPrArgb32, w, h};
    int32_t budget = 0;
    prFrameSizeBudget(kPrAp4h, 0, w, h, &budget, nullptr);
    std::vector<uint8_t> out(static_cast<size_t>(budget));
    PrEncoderHandle* e = prEncoderCreate(1, nullptr);
    const PrEncodeRequest req{kPrAp4h, 1, 0};
    int32_t size = 0;
    prEncoderEncode(e, &req, &img, out.data(), budget, &size, nullptr);
    prEncoderDestroy(e);
    out.resize(size_t(size));
    return out;
  }();
  return frame;
}

void decode(uint8_t selector, const uint8_t* data, size_t size) {
  if (size < 20) return;
  const bool shortForm = data[4] == 0x01 && data[5] == 0x12;
  const size_t at = shortForm ? 6 : 16;
  const int width = (data[at] << 8) | data[at + 1];
  const int height = (data[at + 2] << 8) | data[at + 3];
  if (width == 0 || height == 0 || int64_t(width) * height > 256 * 256) return;
  const uint32_t layout = kLayouts[selector & 15];
  const int scale = (selector >> 4) % 3;
  const int32_t stride = prRowBytes(width, layout, scale);
  std::vector<uint8_t> pixels(size_t(stride) * size_t(height));
  const PrImageBuffer img{pixels.data(), stride, layout, width >> (scale == 2 ? 1 : 0), height};
  prDecoderDecode(decoder(), data, int32_t(size), &img, scale, uint8_t((selector >> 6) & 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  if ((data[0] & 0x80) == 0) {
    decode(data[0], data + 1, size - 1);
    return 0;
  }
  std::vector<uint8_t> frame = validFrame();
  for (size_t i = 1; i + 3 <= size; i += 3) {
    const size_t offset = size_t(data[i] << 8 | data[i + 1]) % frame.size();
    frame[offset] = data[i + 2];
  }
  decode(data[0], frame.data(), frame.size());
  return 0;
}
