#include "overlay.h"

#include <algorithm>
#include <cmath>

#include "vorlan/filters/resize.h"

namespace vorlan::filters::burnin {

void placeRect(int32_t code, int32_t width, int32_t height, int32_t safeArea, Rect& rect) {
  const uint32_t w = uint32_t(rect.x1) - uint32_t(rect.x0), h = uint32_t(rect.y1) - uint32_t(rect.y0);
  const uint32_t W = uint32_t(width), H = uint32_t(height), margin = 100u - uint32_t(safeArea);
  const uint32_t mx = margin * W / 200, my = margin * H / 200;
  const uint32_t xs[3] = {mx, W / 2 - w / 2, W - w - mx};
  const uint32_t ys[3] = {my, H / 2 - h / 2, H - h - my};
  uint32_t x = 0, y = 0;
  if (code >= 0 && code <= 8) {
    x = xs[code % 3];
    y = ys[code / 3];
  }
  rect = Rect{int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h)};
}

TextBlock::TextBlock(std::string text, std::string fontName, int32_t fontSize, int32_t x, int32_t y,
                     uint32_t textColour, uint32_t backgroundColour, int32_t canvasWidth, bool hasBackground)
    : text_(std::move(text)),
      x_(x),
      y_(y),
      fontName_(std::move(fontName)),
      fontSize_(fontSize),
      canvasWidth_(canvasWidth),
      colour_(textColour),
      background_(backgroundColour),
      hasBackground_(hasBackground) {}

void TextBlock::setText(const std::string& text) {
  if (text.size() != text_.size()) dirty_ = true;
  text_ = text;
}
void TextBlock::setX(int32_t x) {
  if (x != x_) dirty_ = true;
  x_ = x;
}
void TextBlock::setY(int32_t y) {
  if (y != y_) dirty_ = true;
  y_ = y;
}

Rect TextBlock::bounds(MarlowayFontManager& fonts) {
  if (!dirty_) return bounds_;
  Rect m;
  if (MarlowayFont* font = fonts.getFont(fontName_, fontSize_)) font->measure(text_, m);
  bounds_.y0 = y_;
  bounds_.y1 = y_ + m.y1;
  bounds_.x0 = x_ < 0 ? (canvasWidth_ - m.x1) >> 1 : x_;
  bounds_.x1 = bounds_.x0 + m.x1;
  dirty_ = false;
  return bounds_;
}

void TextBlock::draw(MarlowayFontManager& fonts) {
  const Rect r = bounds(fonts);
  if (MarlowayFont* font = fonts.getFont(fontName_, fontSize_)) font->draw(text_, r, colour_);
}

ImageOverlay::ImageOverlay(const uint8_t* pixels, int32_t width, int32_t height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  if (pixels != nullptr) source_.assign(pixels, pixels + size_t(width_) * size_t(height_) * 4);
  if (source_.empty()) width_ = height_ = 0;
  rescale();
}

int64_t scaledExtent(int32_t size, float scale) {
  const float product = float(size) * scale;
  if (std::isnan(product) || product >= 2147483648.0f) return -1;
  return product < 1.0f ? 0 : int64_t(product);
}

void ImageOverlay::rescale() {
  // A scale that no 32-bit size can hold leaves nothing to draw.
  scaledWidth_ = int32_t(std::max<int64_t>(scaledExtent(width_, scale_), 0));
  scaledHeight_ = int32_t(std::max<int64_t>(scaledExtent(height_, scale_), 0));
  scaled_.assign(size_t(scaledWidth_) * size_t(scaledHeight_) * 4, 0);
  if (scaled_.empty()) {
    scaledWidth_ = scaledHeight_ = 0;
    return;
  }
  ResizeArea area{source_.data(), scaled_.data(), width_, height_, scaledWidth_, scaledHeight_,
                  ptrdiff_t(width_) * 4, ptrdiff_t(scaledWidth_) * 4};
  scaleRgba8Bilinear(area);
}

void ImageOverlay::setTarget(int32_t canvasWidth, int32_t canvasHeight, bool rgb) {
  change(canvasWidth_, std::max(canvasWidth, 0));
  change(canvasHeight_, std::max(canvasHeight, 0));
  change(rgb_, rgb);
}
void ImageOverlay::setScale(float scale) {
  if (std::fabs(scale - scale_) <= 0.001f) return;
  scale_ = scale;
  rescale();
  dirty_ = true;
}
void ImageOverlay::setOpacity(int32_t opacity) { change(opacity_, opacity); }
void ImageOverlay::setX(int32_t x) { change(x_, x); }
void ImageOverlay::setY(int32_t y) { change(y_, y); }

const uint8_t* ImageOverlay::canvas() {
  if (canvasWidth_ == 0 || canvasHeight_ == 0) return nullptr;
  if (!dirty_) return canvas_.data();
  canvas_.assign(size_t(canvasWidth_) * size_t(canvasHeight_) * 4, 0);
  const int32_t firstColumn = std::max(x_, 0), endColumn = std::min<int64_t>(int64_t(x_) + scaledWidth_, canvasWidth_);
  const int32_t firstRow = std::max(y_, 0), endRow = std::min<int64_t>(int64_t(y_) + scaledHeight_, canvasHeight_);
  const uint32_t opacity = uint32_t(std::clamp(opacity_, 0, 255));
  for (int32_t row = firstRow; row < endRow; ++row) {
    const uint8_t* in = scaled_.data() + (size_t(row - y_) * scaledWidth_ + size_t(firstColumn - x_)) * 4;
    uint8_t* out = canvas_.data() + (size_t(row) * canvasWidth_ + firstColumn) * 4;
    for (int32_t column = firstColumn; column < endColumn; ++column, in += 4, out += 4) {
      out[0] = in[0], out[1] = in[1], out[2] = in[2];
      out[3] = uint8_t(255 - in[3] * opacity / 255);
      if (!rgb_) toCanvasYcbcr(out);
    }
  }
  dirty_ = false;
  return canvas_.data();
}

}  // namespace vorlan::filters::burnin
