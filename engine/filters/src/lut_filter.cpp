// The 3D LUT filter: the cube file of property 40 applied to every picture,
// as a new sample; without a file samples pass through.
#include <trv/glue/file_reader.h>
#include <trv/glue/sample.h>
#include <trv/property_payloads.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <pixconv/pixel_converter.h>

#include "cube_file.h"
#include "engine_filter.h"
#include "lut_tables.h"
#include "vorlan/filters/engine_filters.h"

namespace vorlan::filters {
namespace {

LineSource linesOf(trv::FileReader& file) {
  return [&file] { return file.readLine(); };
}

// The lattice size of the cube file at path; 0 when it cannot be opened or
// holds no size line. With rgb, also its entries, and 0 when it holds a
// table the filter refuses (cube_file.h).
int32_t readCube(const wchar_t* path, std::vector<float>* rgb) {
  trv::FileReader file;
  if (!file.open(path)) return 0;
  bool applies = true;
  const int32_t size = readCubeSize(linesOf(file), rgb != nullptr ? &applies : nullptr);
  if (size == 0 || rgb == nullptr) return size;
  if (!applies || !readCubeEntries(linesOf(file), size, *rgb)) return 0;
  return size;
}

class LutFilter final : public EngineFilter {
 public:
  const char* getName() override { return "marloway lut filter"; }

  TRVStatus setProperty(TRVProperty* record) override {
    if (record == nullptr) return kStatusWrongPointer;
    return guarded([&]() -> TRVStatus {
      if (record->id() == kPropLutPath) {
        const wchar_t* path = record->get<trv::prop::LutPath>().value;
        if (path == nullptr || path[0] == L'\0') return kStatusWrongData;
        if (readCube(path, nullptr) == 0) return kStatusReadError;
        path_ = path;
      }
      return ChainFilter::setProperty(record);
    });
  }

  TRVStatus process(TRVSample* sample) override {
    return guarded([&] { return transform(sample); });
  }

 protected:
  void takeProperty(const TRVProperty& record) override {
    if (record.id() == kPropPixelFormat) {
      format_ = record.value32();
      loaded_ = false;
    } else if (record.id() == kPropFrameGeometry) {
      const auto g = record.get<trv::prop::FrameGeometry>();
      width_ = g.width;
      height_ = g.height;
    }
    EngineFilter::takeProperty(record);
  }

 private:
  bool load() {
    if (loaded_) return true;
    if (path_.empty()) return false;
    // The table is read whole here: a file the filter cannot apply as it
    // means fails every frame rather than giving a wrong picture.
    std::vector<float> rgb;
    const int32_t size = readCube(path_.c_str(), &rgb);
    if (size == 0) return false;
    buildLutTables(format_, size, rgb, tables_);
    loaded_ = true;
    return true;
  }

  TRVStatus transform(TRVSample* sample) {
    TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
    if (video == nullptr || path_.empty()) return pass(sample, kStatusWrongData);
    if (next() == nullptr) return kStatusOk;
    if (!load()) return kStatusNotInitialized;
    const auto* in = static_cast<const uint8_t*>(video->getBuffer(0));
    const int32_t size = video->getSize(0), stride = video->getStride(0);
    if (in == nullptr || size < 0 || stride < 0) return kStatusWrongData;
    const int32_t code = pixconv::toConverterCode(format_);
    const bool transformed = format_ >= 0 && format_ <= 5 && format_ != 1 && width_ > 0 && height_ > 0;
    if (transformed && (size_t(stride) < pixconv::rowExtent(code, width_) ||
                        size_t(size) < pixconv::pictureExtent(code, width_, height_, size_t(stride)))) {
      return kStatusWrongData;
    }
    const uint32_t sizes = uint32_t(size), strides = uint32_t(stride);
    TRVDataSample* picture = nullptr;
    if (trv::createDataSample(&picture, nullptr, &sizes, &strides, 1, nullptr, nullptr) != kStatusOk) {
      return kStatusOutOfMemory;
    }
    auto* out = static_cast<uint8_t*>(picture->getBuffer(0));
    if (out == nullptr && size > 0) {
      picture->release();
      return kStatusOutOfMemory;
    }
    // Bytes no transform reaches (row padding, formats the filter does not
    // transform) keep the incoming picture's.
    if (size > 0) std::memcpy(out, in, size_t(size));
    if (transformed) applyLut(format_, tables_, in, out, stride, width_, height_);
    const TRVStatus status = passRebuilt(sample, picture, nullptr);
    picture->release();
    return status;
  }

  std::wstring path_;
  int32_t format_ = -1, width_ = 0, height_ = 0;
  bool loaded_ = false;
  LutTables tables_;
};

}  // namespace

TRVStatus createLutFilter(TRVFilter** out) {
  return makeFilter<LutFilter>(out);
}

}  // namespace vorlan::filters
