// Where an overlay goes on the half-resolution canvas, the text blocks of
// text and callback items and the prepared pictures of image items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "font_manager.h"

namespace vorlan::filters::burnin {

// Moves a measured rectangle to its place (codes 0-8, top-left to
// bottom-right row by row) inside width x height with the safe-area margins.
void placeRect(int32_t code, int32_t width, int32_t height, int32_t safeArea, Rect& rect);

class TextBlock {
 public:
  TextBlock(std::string text, std::string fontName, int32_t fontSize, int32_t x, int32_t y, uint32_t textColour,
            uint32_t backgroundColour, int32_t canvasWidth, bool hasBackground);

  void setText(const std::string& text);
  void setX(int32_t x);
  void setY(int32_t y);
  // The text's rectangle, measured again only when the block is dirty; x
  // below 0 centres it in the canvas width.
  Rect bounds(MarlowayFontManager& fonts);
  void draw(MarlowayFontManager& fonts);

  const std::string& text() const { return text_; }
  bool hasBackground() const { return hasBackground_; }
  uint32_t backgroundColor() const { return background_; }

 private:
  std::string text_;
  int32_t x_, y_;
  std::string fontName_;
  int32_t fontSize_;
  int32_t canvasWidth_;
  uint32_t colour_, background_;
  bool hasBackground_;
  bool dirty_ = true;
  Rect bounds_;
};

// floor(size x scale), the product in single precision as the overlay
// scales; -1 when that is no number or beyond the 32-bit sizes, 0 for a
// product below 1.
int64_t scaledExtent(int32_t size, float scale);

class ImageOverlay {
 public:
  // pixels: width x height x 4 bytes, blue, green, red, alpha.
  ImageOverlay(const uint8_t* pixels, int32_t width, int32_t height);

  void setTarget(int32_t canvasWidth, int32_t canvasHeight, bool rgb);
  void setScale(float scale);
  void setOpacity(int32_t opacity);
  void setX(int32_t x);
  void setY(int32_t y);
  void setBackgroundColor(uint32_t colour) { background_ = colour; }
  void setHasBackground(bool has) { hasBackground_ = has; }
  bool hasBackground() const { return hasBackground_; }
  uint32_t backgroundColor() const { return background_; }

  Rect bounds() const { return Rect{x_, y_, x_ + scaledWidth_, y_ + scaledHeight_}; }
  // The painted canvas in overlay pixel form; null when the canvas has no pixels.
  const uint8_t* canvas();

 private:
  void rescale();
  template <typename T>
  void change(T& field, T value) {
    if (field != value) dirty_ = true;
    field = value;
  }

  std::vector<uint8_t> source_;
  int32_t width_, height_;
  std::vector<uint8_t> scaled_;
  int32_t scaledWidth_ = 0, scaledHeight_ = 0;
  int32_t x_ = 0, y_ = 0;
  float scale_ = 1.0f;
  int32_t opacity_ = 255;
  bool hasBackground_ = false;
  uint32_t background_ = 0xFFFFFFFF;
  std::vector<uint8_t> canvas_;
  int32_t canvasWidth_ = 0, canvasHeight_ = 0;
  bool rgb_ = false;
  bool dirty_ = true;
};

// Mixes an overlay (4 bytes a canvas pixel, the last the transparency) into
// the frame inside the canvas rectangle; every canvas pixel covers 2 x 2
// frame pixels. overlayStride is the canvas width x 4.
using BlendFunction = void (*)(uint8_t* frame, const uint8_t* overlay, int32_t x0, int32_t y0, int32_t x1,
                               int32_t y1, int32_t frameStride, int32_t overlayStride);

void blendYuv8(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
void blendYuv10(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
void blendRgb10(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
void blendRgb12(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
void blendRgb16(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

// The blend of a working pixel format (0, 2, 3, 4, 5), or null.
BlendFunction blendFor(int32_t workingFormat);

}  // namespace vorlan::filters::burnin
