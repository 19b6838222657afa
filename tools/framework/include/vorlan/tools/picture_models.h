#pragma once
// Target frame sizes and frame rates by display name. Their codes are
// indexes of their own, not engine codes.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vorlan/tools/settings_item.h"

namespace Orn {

struct ResolutionRow {
  int32_t id;
  const char* name;
  const char* shortName;
  int32_t width;
  int32_t height;
  bool interlaced;
  int32_t aspectNumerator;
  int32_t aspectDenominator;
  int32_t pixelAspect;  // the engine's pixel-aspect code
  const std::set<int32_t>* codecs;
};

class Resolution : public SettingsItem {
 public:
  explicit Resolution(const ResolutionRow& row) : row_(&row) {}
  virtual ~Resolution() = default;
  int32_t getId() const override { return row_->id; }
  std::string getName() const override { return row_->name; }
  virtual int32_t getPixelAspect() const { return row_->pixelAspect; }
  virtual std::string getShortName() const { return row_->shortName; }
  virtual std::set<int32_t> getSupportedCodecs() const { return *row_->codecs; }
  virtual int32_t getWidth() const { return row_->width; }
  virtual int32_t getHeight() const { return row_->height; }
  virtual bool isInterlaced() const { return row_->interlaced; }
  virtual int32_t getAspectNumerator() const { return row_->aspectNumerator; }
  virtual int32_t getAspectDenominator() const { return row_->aspectDenominator; }

 private:
  const ResolutionRow* row_;
};

// Every size, one new object each: 1080p, 1080i, then codes 2 to 21.
std::vector<std::shared_ptr<Resolution>> allResolutions();
// The size of a display name, or empty.
std::shared_ptr<Resolution> resolutionFromName(const std::string& name);

struct FrameRateRow {
  int32_t id;
  const char* name;
  int32_t numerator;    // on a base of 1000
  int32_t denominator;  // 1000, or 1001 for the NTSC family
  const char* rateText;
};

class FrameRate : public SettingsItem {
 public:
  explicit FrameRate(const FrameRateRow& row) : row_(&row) {}
  int32_t getId() const override { return row_->id; }
  std::string getName() const override { return row_->name; }
  virtual int32_t getNumerator() const { return row_->numerator; }
  virtual int32_t getDenominator() const { return row_->denominator; }
  virtual std::string getRateText() const { return row_->rateText; }
  virtual ~FrameRate() = default;

 private:
  const FrameRateRow* row_;
};

// The rate of an index 0 to 10; "Unknown" (0/1000, "0") otherwise.
std::shared_ptr<FrameRate> createFrameRate(int32_t index);
// The rate whose numerator, halved for an interlaced medium, and whose
// denominator match a medium's rate; "Unknown" otherwise.
std::shared_ptr<FrameRate> frameRateFromMedia(int32_t numerator, int32_t denominator, bool interlaced);

}  // namespace Orn
