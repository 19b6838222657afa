// The burn-in filter: text, callback and image items drawn into every video
// frame, on a copy of the frame's picture (a decoder or cache upstream may
// still hold the incoming one).
#include <dlfcn.h>

#include <trv/glue/sample.h>
#include <trv/property_payloads.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <trv/pixel_format.h>

#include "../engine_filter.h"
#include "font_manager.h"
#include "overlay.h"
#include "vorlan/filters/engine_filters.h"

namespace vorlan::filters {
namespace {

using namespace burnin;

inline constexpr trv::ChainAnswers kBurnsAnswers{.missingRecord = kStatusWrongPointer,
                                                 .setPropertyAnswersNext = true,
                                                 .appendAnswersNext = true,
                                                 .endOfStreamAnswersNext = true,
                                                 .caught = kStatusOk};
inline constexpr int32_t kCallbackCapacity = 128;

struct TextItem {
  std::unique_ptr<TextBlock> block;
  std::string fontName;
  MarlowayFont* font = nullptr;
  int32_t position = 0, safeArea = 0, fontSize = 0;
  uint32_t textColour = 0, background = 0;
  std::string text;                      // text items
  trv::prop::BurnInCallback callback = nullptr;  // callback items
  uint64_t context = 0;
};

struct ImageItem {
  std::unique_ptr<ImageOverlay> overlay;
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
  uint8_t opacity = 0;
  uint32_t background = 0;
  int32_t position = 0, safeArea = 0;
  float scale = 1.0f;
};

bool hasAlpha(uint32_t colour) { return colour > 0x00FFFFFFu; }
std::string copyOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The packs the build lays out beside the engine library.
std::filesystem::path installedFontFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&installedFontFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::path(info.dli_fname).parent_path() / "fonts";
}

// The whole file named by the font name: a path as it stands (relative to
// the current folder), else a pack of that name in the installed fonts.
bool readFontFile(const std::string& name, std::vector<uint8_t>& data) {
  std::filesystem::path path(name);
  std::error_code error;
  if (!name.empty() && path.is_relative() && !std::filesystem::exists(path, error)) {
    const std::filesystem::path installed = installedFontFolder() / path;
    if (std::filesystem::exists(installed, error)) path = installed;
  }
  const auto size = std::filesystem::file_size(path, error);
  if (error) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return false;
  data.resize(size_t(size));
  return std::fread(data.data(), 1, data.size(), file.get()) == data.size();
}

class BurnsFilter final : public EngineFilter {
 public:
  BurnsFilter() : EngineFilter(kBurnsAnswers) {}
  const char* getName() override { return "burns filter"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }

  TRVStatus setProperty(TRVProperty* record) override {
    if (record == nullptr) return kStatusWrongPointer;
    if (record->id() == kPropBurnInImage) {
      // The picture must be one the record can describe: width x height x 4
      // bytes, counted without overflow.
      const auto image = record->get<trv::prop::BurnInImage>();
      const int64_t bytes = int64_t(image.width) * int64_t(image.height) * 4;
      if (image.width < 0 || image.height < 0 || bytes > INT32_MAX) return kStatusOutOfRange;
      if (bytes > 0 && image.pixels == nullptr) return kStatusWrongPointer;
      // So must its scaled copy at the canvas's half resolution, and the
      // scale must be a number.
      const float half = image.scale * 0.5f;
      const int64_t scaledWidth = scaledExtent(image.width, half), scaledHeight = scaledExtent(image.height, half);
      if (!std::isfinite(image.scale) || scaledWidth < 0 || scaledHeight < 0 ||
          scaledWidth * scaledHeight > INT32_MAX / 4) {
        return kStatusOutOfRange;
      }
    }
    return guarded([&] { return EngineFilter::setProperty(record); });
  }

  TRVStatus process(TRVSample* sample) override {
    return guarded([&] { return burn(sample); });
  }

 protected:
  void takeProperty(const TRVProperty& record) override {
    switch (record.id()) {
      case kPropPixelFormat:
        format_ = record.value32();
        break;
      case kPropFrameGeometry: {
        const auto g = record.get<trv::prop::FrameGeometry>();
        width_ = g.width;
        height_ = g.height;
        break;
      }
      case kPropBurnInText: {
        const auto t = record.get<trv::prop::BurnInText>();
        texts_.push_back(TextItem{nullptr, copyOf(t.fontName), nullptr, t.position, t.safeArea, t.fontSize,
                                  t.textColor, t.backgroundColor, copyOf(t.text)});
        break;
      }
      case kPropBurnInItem: {
        const auto c = record.get<trv::prop::BurnInItem>();
        callbacks_.push_back(TextItem{nullptr, copyOf(c.fontName), nullptr, c.position, c.safeArea, c.fontSize,
                                      c.textColor, c.backgroundColor, {}, c.callback, c.context});
        break;
      }
      case kPropBurnInImage: {
        const auto i = record.get<trv::prop::BurnInImage>();
        ImageItem item;
        const auto* pixels = static_cast<const uint8_t*>(i.pixels);
        if (pixels != nullptr) item.pixels.assign(pixels, pixels + size_t(i.width) * size_t(i.height) * 4);
        item.width = item.pixels.empty() ? 0 : i.width;
        item.height = item.pixels.empty() ? 0 : i.height;
        item.scale = i.scale, item.position = i.position, item.safeArea = i.safeArea;
        item.opacity = i.opacity, item.background = i.backgroundColor;
        images_.push_back(std::move(item));
        break;
      }
      default:
        EngineFilter::takeProperty(record);
    }
  }

 private:
  TRVStatus burn(TRVSample* sample) {
    TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
    if (video == nullptr || video->getSize(0) == 0 || (texts_.empty() && callbacks_.empty() && images_.empty())) {
      return pass(sample, kStatusOk);
    }
    if (needsPreparation_) {
      needsPreparation_ = false;
      if (const TRVStatus status = prepare()) return status;
    }
    if (blend_ == nullptr) return kStatusNotInitialized;
    updateCallbackItems(sample);
    const Composition frame = compose();
    if (frame.rects.empty() && frame.images.empty()) return pass(sample, kStatusOk);

    // The canvas and the blend are those preparation made: a picture must
    // hold the size and format they were made for, whatever records came
    // since (a smaller picture, or one of fewer bytes a pixel, would be
    // written past its end).
    const int32_t stride = video->getStride(0), size = video->getSize(0);
    if (stride < trv::rowBytes(preparedWidth_, preparedFormat_) ||
        int64_t(size) < int64_t(stride) * preparedHeight_) {
      return kStatusWrongData;
    }
    TRVDataSample* copy = nullptr;
    if (video->clone(&copy) != kStatusOk || copy == nullptr) return kStatusOutOfMemory;
    auto* pixels = static_cast<uint8_t*>(copy->getBuffer(0));
    if (pixels == nullptr || copy->getStride(0) != stride || copy->getSize(0) != size) {
      copy->release();
      return kStatusOutOfMemory;
    }
    const int32_t overlayStride = fonts_->width() * 4;
    for (const OverlayBox& r : frame.rects)
      blend_(pixels, frame.text, r.rect.x0, r.rect.y0, r.rect.x1, r.rect.y1, stride, overlayStride);
    for (const auto& [r, canvas] : frame.images)
      blend_(pixels, canvas, r.x0, r.y0, r.x1, r.y1, stride, overlayStride);
    const TRVStatus status = passRebuilt(sample, copy, nullptr);
    copy->release();
    return status;
  }

  TRVStatus prepare() {
    items_.clear();
    for (TextItem& t : texts_) items_.push_back(&t);
    for (TextItem& c : callbacks_) items_.push_back(&c);
    if (const TRVStatus status = loadFontPacks()) return status;
    preparedWidth_ = width_, preparedHeight_ = height_, preparedFormat_ = format_;
    fonts_ = std::make_unique<MemoryFontManager>(width_, height_, &fontMap_);
    fonts_->initialize();
    const int32_t wc = fonts_->width(), hc = fonts_->height();
    for (TextItem* item : items_) {
      item->font = fonts_->getFont(item->fontName, item->fontSize);
      if (item->font == nullptr) return kStatusOk;
    }
    for (TextItem& t : texts_) {
      Rect m;
      t.font->measure(t.text, m);
      placeRect(t.position, wc, hc, t.safeArea, m);
      t.block = makeBlock(t, t.text, m.x0, m.y0, wc);
    }
    for (TextItem& c : callbacks_) c.block = makeBlock(c, {}, 0, 0, wc);
    rgb_ = format_ == 3 || format_ == 4 || format_ == 5;
    for (ImageItem& i : images_) {
      i.overlay = std::make_unique<ImageOverlay>(i.pixels.data(), i.width, i.height);
      i.overlay->setTarget(wc, hc, rgb_);
      i.overlay->setScale(i.scale * 0.5f);
      i.overlay->setOpacity(i.opacity);
      i.overlay->setBackgroundColor(i.background);
      i.overlay->setHasBackground(hasAlpha(i.background));
      Rect r = i.overlay->bounds();
      placeRect(i.position, wc, hc, i.safeArea, r);
      i.overlay->setX(r.x0);
      i.overlay->setY(r.y0);
    }
    blend_ = blendFor(format_);
    return blend_ != nullptr ? kStatusOk : kStatusUnsupportedColorSpace;
  }

  static std::unique_ptr<TextBlock> makeBlock(const TextItem& item, std::string text, int32_t x, int32_t y,
                                              int32_t canvasWidth) {
    return std::make_unique<TextBlock>(std::move(text), item.fontName, item.fontSize, x, y, item.textColour,
                                       item.background, canvasWidth, hasAlpha(item.background));
  }

  TRVStatus loadFontPacks() {
    std::set<std::string> read;
    std::vector<uint8_t> data;
    for (const TextItem* item : items_) {
      if (read.count(item->fontName) != 0) continue;
      if (!readFontFile(item->fontName, data) || !parseFontPack(fontMap_, item->fontName, data.data(), data.size())) {
        return kStatusReadError;
      }
      read.insert(item->fontName);
    }
    return kStatusOk;
  }

  void updateCallbackItems(TRVSample* sample) {
    const int32_t wc = fonts_->width(), hc = fonts_->height();
    for (TextItem& c : callbacks_) {
      if (c.block == nullptr) continue;
      char buffer[kCallbackCapacity] = {};
      if (c.callback != nullptr) c.callback(sample, reinterpret_cast<void*>(c.context), buffer, kCallbackCapacity);
      buffer[kCallbackCapacity - 1] = '\0';
      const std::string text(buffer);
      Rect m;
      c.font->measure(text, m);
      placeRect(c.position, wc, hc, c.safeArea, m);
      c.block->setText(text);
      c.block->setX(m.x0);
      c.block->setY(m.y0);
    }
  }

  struct Composition {
    std::vector<OverlayBox> rects;
    std::vector<std::pair<Rect, const uint8_t*>> images;
    const uint8_t* text = nullptr;
  };

  // One frame's overlays on the canvas: boxes, then texts, converted inside
  // the rectangles that are blended.
  Composition compose() {
    const int32_t wc = fonts_->width(), hc = fonts_->height();
    auto clipped = [wc, hc](Rect r) {
      return Rect{std::clamp(r.x0, 0, wc), std::clamp(r.y0, 0, hc), std::clamp(r.x1, 0, wc), std::clamp(r.y1, 0, hc)};
    };
    Composition out;
    std::vector<OverlayBox> boxes;
    for (TextItem* item : items_) {
      if (item->block == nullptr || item->block->text().empty()) continue;
      const Rect r = clipped(item->block->bounds(*fonts_));
      if (r.empty()) continue;
      const OverlayBox entry{r, item->block->backgroundColor()};
      if (item->block->hasBackground()) boxes.push_back(entry);
      out.rects.push_back(entry);
    }
    for (ImageItem& i : images_) {
      if (i.overlay == nullptr) continue;
      const Rect r = clipped(i.overlay->bounds());
      const uint8_t* canvas = r.empty() ? nullptr : i.overlay->canvas();
      if (canvas == nullptr) continue;
      if (i.overlay->hasBackground()) {
        boxes.push_back({r, i.overlay->backgroundColor()});
        out.rects.push_back({r, i.overlay->backgroundColor()});
      }
      out.images.emplace_back(r, canvas);
    }
    fonts_->fillBoxes(boxes);
    for (TextItem* item : items_)
      if (item->block != nullptr) item->block->draw(*fonts_);
    fonts_->finishDrawing();
    out.text = fonts_->convertOutput(out.rects, rgb_);
    if (out.text == nullptr) out.rects.clear();
    return out;
  }

  std::vector<ImageItem> images_;
  // Deques: the item list points into them, and items may still arrive after preparation.
  std::deque<TextItem> callbacks_;
  std::deque<TextItem> texts_;
  std::vector<TextItem*> items_;
  FontMap fontMap_;
  std::unique_ptr<MemoryFontManager> fonts_;
  bool needsPreparation_ = true;
  int32_t width_ = 0, height_ = 0;
  int32_t format_ = -1;
  // The frame size and working format the canvas and blend were made for.
  int32_t preparedWidth_ = 0, preparedHeight_ = 0, preparedFormat_ = -1;
  BlendFunction blend_ = nullptr;
  bool rgb_ = false;
};

}  // namespace

TRVStatus createBurnsFilter(TRVFilter** out) { return makeFilter<BurnsFilter>(out); }

int32_t burnInPixelClass(int32_t format) {
  static constexpr struct {
    int32_t format, working;
  } kClasses[] = {{0, 0}, {1, 2}, {2, 2}, {6, 2},  {11, 2}, {3, 3}, {12, 3}, {14, 3},
                  {4, 4}, {13, 4}, {5, 5}, {7, 5}, {8, 5},  {9, 5}, {10, 5}};
  for (const auto& c : kClasses)
    if (c.format == format) return c.working;
  return -1;
}

}  // namespace vorlan::filters
