// The fonts the burn-in filter draws with and the manager that owns their
// text canvas: half the frame's width and height, drawn as 0xAARRGGBB
// values and converted into the frame's colour model before blending.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "font_pack.h"

namespace vorlan::filters::burnin {

// Canvas rectangle, x1 and y1 exclusive.
struct Rect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 - x0 <= 0 || y1 - y0 <= 0; }
  bool operator==(const Rect&) const = default;
};

// A background box or a dirty rectangle.
struct OverlayBox {
  Rect rect;
  uint32_t colour = 0;
};

class MarlowayFont {
 public:
  virtual ~MarlowayFont() = default;
  // Draws the text into the canvas, centred as a block inside rect.
  virtual void draw(const std::string& text, const Rect& rect, uint32_t colour) = 0;
  // {0, 0, widest line, lines x size}.
  virtual void measure(const std::string& text, Rect& out) = 0;
};

class MarlowayFontManager {
 public:
  virtual ~MarlowayFontManager() = default;
  virtual bool initialize() = 0;
  virtual MarlowayFont* getFont(const std::string& name, int32_t size) = 0;
};

class MarlowayOutputFontManager : public MarlowayFontManager {
 public:
  virtual void fillBoxes(const std::vector<OverlayBox>& boxes) = 0;
  virtual void finishDrawing() = 0;
  // Converts the canvas inside the rectangles: [Cr, Cb, Y, T] for Y'CbCr,
  // [B, G, R, T] for RGB, T the transparency (255 fully transparent).
  virtual const uint8_t* convertOutput(const std::vector<OverlayBox>& rects, bool rgb) = 0;
  virtual int32_t width() = 0;
  virtual int32_t height() = 0;
};

class MemoryFontManager final : public MarlowayOutputFontManager {
 public:
  MemoryFontManager(int32_t frameWidth, int32_t frameHeight, const FontMap* fonts);
  ~MemoryFontManager() override;

  bool initialize() override;
  MarlowayFont* getFont(const std::string& name, int32_t size) override;
  void fillBoxes(const std::vector<OverlayBox>& boxes) override;
  void finishDrawing() override {}
  const uint8_t* convertOutput(const std::vector<OverlayBox>& rects, bool rgb) override;
  int32_t width() override { return width_; }
  int32_t height() override { return height_; }

 private:
  std::map<uint32_t, std::unique_ptr<MarlowayFont>> cache_;
  int32_t width_, height_;      // the canvas: half the frame's
  std::vector<uint32_t> canvas_;  // never reallocated after initialize: fonts keep its address
  const FontMap* fonts_;
};

// Turns the [B, G, R] bytes of a canvas pixel into [Cr, Cb, Y] (integer
// BT.601 studio range).
void toCanvasYcbcr(uint8_t* pixel);

// The transparency of a canvas alpha: 255 - floor(sqrt(A x 256)).
uint8_t canvasTransparency(uint8_t alpha);

}  // namespace vorlan::filters::burnin
