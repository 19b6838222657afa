/*
 * Draws text and background boxes on one shared canvas and converts the result for blending. The
 * manager owns the canvas and the fonts; each font keeps the canvas address and draws straight
 * into it, so initialize() must run before getFont(). Each frame then needs fillBoxes(), the draws
 * and convertOutput() in that order, because the conversion overwrites the drawn colours in place
 * and the next fillBoxes() starts from a cleared canvas.
 */
#include "font_manager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace vorlan::filters::burnin {
namespace {

// Sign-extends the byte: 'A' stays 65, but 0xE9 becomes 0xFFE9. Bytes from 0x80 up are therefore
// looked up as 0xFF80 to 0xFFFF.
uint16_t glyphCode(char byte) { return uint16_t(int16_t(int8_t(byte))); }

// Calls line(start, length) for every non-empty line of text.
template <typename F>
void forEachLine(const std::string& text, F&& line) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Blank lines are skipped and take no height: "a\n\nb" counts as two lines.
    if (end > start) line(start, end - start);
    start = end + 1;
  }
}

// Puts s over d, neither premultiplied. o is the resulting alpha times 255, equal to 255 x a + ad
// x n, so each channel is a weighted mean and can't pass 255. With a = 128 over an empty pixel, o
// = 32640: the alpha becomes 127 and the colour is that of s.
uint32_t over(uint32_t d, uint32_t s) {
  const uint32_t a = s >> 24;
  if (a == 255) return s;
  if (a == 0) return d;
  const uint32_t ad = d >> 24, n = 255 - a, o = 255 * 255 - (255 - ad) * n;
  // Reached only for a = 1 over ad = 0, where o = 255 and the alpha would round down to 0.
  if (o < 256) return 0;
  uint32_t result = (o >> 8) << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t dc = (d >> shift) & 0xFF, sc = (s >> shift) & 0xFF;
    result |= ((n * dc * ad + sc * a * 255) / o) << shift;
  }
  return result;
}

class MemoryFont final : public MarlowayFont {
 public:
  MemoryFont(const FontData* data, uint32_t* canvas, int32_t width, int32_t height)
      : data_(data), canvas_(canvas), width_(width), height_(height) {}

  // Characters without a glyph add no width, just as draw() doesn't move the pen for them.
  void measure(const std::string& text, Rect& out) override {
    int32_t widest = 0, lines = 0;
    forEachLine(text, [&](size_t start, size_t length) {
      int64_t w = 0;
      for (size_t i = start; i < start + length; ++i) {
        uint32_t gw = 0, gh = 0;
        if (data_->findGlyph(glyphCode(text[i]), gw, gh) != nullptr) w += gw;
      }
      widest = int32_t(std::max<int64_t>(widest, std::min<int64_t>(w, INT32_MAX)));
      ++lines;
    });
    out = Rect{0, 0, widest, int32_t(int64_t(lines) * data_->size())};
  }

  void draw(const std::string& text, const Rect& rect, uint32_t colour) override {
    Rect m;
    measure(text, m);
    // Half the space left once both the rectangle and the text are cut at the canvas edge: a
    // rectangle from 100 to 300 with a text 120 wide gives (200 - 120) / 2 = 40. All lines share
    // this offset, so they are left-aligned within the block.
    const int64_t xo = ((std::min<int64_t>(width_, rect.x1) - rect.x0) -
                        (std::min<int64_t>(width_, int64_t(rect.x0) + m.x1) - rect.x0)) / 2;
    const int64_t yo = ((std::min<int64_t>(height_, rect.y1) - rect.y0) -
                        (std::min<int64_t>(height_, int64_t(rect.y0) + m.y1) - rect.y0)) / 2;
    // A rectangle lower than the font cuts off the bottom rows of each glyph.
    const int64_t rows = std::min<int64_t>(int64_t(rect.y1) - rect.y0, data_->size());
    int64_t line = 0;
    forEachLine(text, [&](size_t start, size_t length) {
      int64_t pen = rect.x0;
      const int64_t y = rect.y0 + yo + line * data_->size();
      for (size_t i = start; i < start + length; ++i) {
        uint32_t gw = 0, gh = 0;
        const uint8_t* glyph = data_->findGlyph(glyphCode(text[i]), gw, gh);
        if (glyph == nullptr) continue;
        drawGlyph(glyph, gw, rows, pen + xo, y, colour);
        pen += gw;
      }
      ++line;
    });
  }

 private:
  void drawGlyph(const uint8_t* glyph, uint32_t glyphWidth, int64_t rows, int64_t left, int64_t top,
                 uint32_t colour) {
    // Only the part of the glyph that lies on the canvas.
    const int64_t firstRow = std::max<int64_t>(0, -top), endRow = std::min<int64_t>(rows, height_ - top);
    const int64_t firstColumn = std::max<int64_t>(0, -left);
    const int64_t endColumn = std::min<int64_t>(glyphWidth, width_ - left);
    for (int64_t r = firstRow; r < endRow; ++r) {
      uint32_t* out = canvas_ + (top + r) * width_ + left;
      for (int64_t c = firstColumn; c < endColumn; ++c) {
        // The glyph acts as a bit mask: 0xFFFFFFFF keeps the whole colour, and 0 gives alpha 0,
        // which leaves the canvas pixel as it was.
        out[c] = over(out[c], colour & glyphPixel(glyph, size_t(r * glyphWidth + c)));
      }
    }
  }

  const FontData* data_;
  uint32_t* canvas_;
  int32_t width_, height_;
};

struct TransparencyTable {
  std::array<uint8_t, 256> t{};
  TransparencyTable() {
    // Alpha 0 gives 255, 64 gives 255 - 128 = 127, and 255 gives 0.
    for (int a = 0; a < 256; ++a) t[a] = uint8_t(255 - int32_t(std::sqrt(float(a * 256))));
  }
};

uint8_t clampByte(int32_t v, int32_t low, int32_t high) { return uint8_t(std::clamp(v, low, high)); }

}  // namespace

void toCanvasYcbcr(uint8_t* p) {
  // All three bytes are read first, because the results overwrite them. White gives Y 235 and
  // black 16; any grey gives Cb and Cr 128.
  const int32_t b = p[0], g = p[1], r = p[2];
  const int32_t y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
  const int32_t cb = ((112 * b - 74 * g - 38 * r + 128) >> 8) + 128;
  const int32_t cr = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
  p[0] = clampByte(cr, 0, 255);
  p[1] = clampByte(cb, 0, 255);
  p[2] = clampByte(y, 16, 235);
}

namespace {

Rect clipTo(const Rect& r, int32_t width, int32_t height) {
  return Rect{std::clamp(r.x0, 0, width), std::clamp(r.y0, 0, height), std::clamp(r.x1, 0, width),
              std::clamp(r.y1, 0, height)};
}

}  // namespace

uint8_t canvasTransparency(uint8_t alpha) {
  static const TransparencyTable table;
  return table.t[alpha];
}

// Halves round down and negative sizes count as 0: 1920 x 1080 gives 960 x 540.
MemoryFontManager::MemoryFontManager(int32_t frameWidth, int32_t frameHeight, const FontMap* fonts)
    : width_(std::max(frameWidth, 0) / 2), height_(std::max(frameHeight, 0) / 2), fonts_(fonts) {}

MemoryFontManager::~MemoryFontManager() = default;

bool MemoryFontManager::initialize() {
  canvas_.assign(size_t(width_) * size_t(height_), 0);
  return true;
}

MarlowayFont* MemoryFontManager::getFont(const std::string& name, int32_t size) {
  const uint32_t key = fontKey(name, uint32_t(size));
  // Asking again returns the same font. The cache owns it, so the pointer is good only while the
  // manager lives.
  if (const auto it = cache_.find(key); it != cache_.end()) return it->second.get();
  if (size < 0 || fonts_ == nullptr) return nullptr;
  const FontData* data = findFont(*fonts_, name, uint32_t(size));
  if (data == nullptr) return nullptr;
  auto font = std::make_unique<MemoryFont>(data, canvas_.data(), width_, height_);
  MarlowayFont* made = font.get();
  cache_.emplace(key, std::move(font));
  return made;
}

void MemoryFontManager::fillBoxes(const std::vector<OverlayBox>& boxes) {
  std::fill(canvas_.begin(), canvas_.end(), 0u);
  for (const OverlayBox& box : boxes) {
    const Rect r = clipTo(box.rect, width_, height_);
    for (int32_t y = r.y0; y < r.y1; ++y) {
      // Boxes overwrite and don't mix: where two overlap, the later colour stands, alpha included.
      std::fill_n(canvas_.data() + size_t(y) * width_ + r.x0, std::max(r.x1 - r.x0, 0), box.colour);
    }
  }
}

const uint8_t* MemoryFontManager::convertOutput(const std::vector<OverlayBox>& rects, bool rgb) {
  auto* bytes = reinterpret_cast<uint8_t*>(canvas_.data());
  for (size_t i = 0; i < rects.size(); ++i) {
    const Rect r = clipTo(rects[i].rect, width_, height_);
    // A pixel that an earlier rectangle converted is not converted again.
    auto convertedBefore = [&](int32_t x, int32_t y) {
      for (size_t j = 0; j < i; ++j) {
        const Rect e = clipTo(rects[j].rect, width_, height_);
        if (x >= e.x0 && x < e.x1 && y >= e.y0 && y < e.y1) return true;
      }
      return false;
    };
    for (int32_t y = r.y0; y < r.y1; ++y) {
      for (int32_t x = r.x0; x < r.x1; ++x) {
        // A second pass would take the transparency for an alpha: an opaque pixel goes from 255 to
        // 0, and would then go back to 255 and vanish.
        if (i > 0 && convertedBefore(x, y)) continue;
        uint8_t* p = bytes + (size_t(y) * width_ + x) * 4;
        const uint8_t t = canvasTransparency(p[3]);
        p[3] = t;
        // Only alpha 0 gives 255, and the colour of such a pixel doesn't show, so it is left
        // unconverted.
        if (!rgb && t != 255) toCanvasYcbcr(p);
      }
    }
  }
  return canvas_.empty() ? nullptr : bytes;
}

}  // namespace vorlan::filters::burnin
