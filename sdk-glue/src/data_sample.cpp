#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/pixel_format.h"

namespace trv {

namespace {

struct Buffer {
  uint32_t size;      // used bytes
  uint32_t capacity;  // allocated bytes
  uint32_t stride;
  void* data;
};

class DataSample final : public RefCounted<TRVDataSample> {
 public:
  explicit DataSample(TRVBufferAllocator* allocator) { holdReference(allocator_, allocator); }

  // Allocates the buffers; false when one of them could not be allocated
  // (its pointer stays null, as producers check).
  bool allocate(const uint32_t* sizes, const uint32_t* strides, int32_t count) {
    bool complete = true;
    buffers_.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      void* data = allocator_ != nullptr ? allocator_->allocate(sizes[i])
                                         : allocAlignedBuffer(sizes[i]);
      complete = complete && data != nullptr;
      const uint32_t size = data != nullptr ? sizes[i] : 0;
      buffers_.push_back({size, size, strides[i], data});
    }
    return complete;
  }

  void setLevelTables(const float* peak, const float* rms) {
    if (peak != nullptr) std::memcpy(peak_, peak, sizeof(peak_));
    if (rms != nullptr) std::memcpy(rms_, rms, sizeof(rms_));
  }

  const char* getName() override { return "datasample: simple implementation"; }

  TRVStatus clone(TRVDataSample** out) override {
    if (out == nullptr) return kStatusWrongPointer;
    *out = nullptr;
    try {
      return cloneInto(out);
    } catch (...) {
      return kStatusOutOfMemory;
    }
  }

  TRVStatus cloneInto(TRVDataSample** out) {
    std::vector<uint32_t> sizes, strides;
    for (const Buffer& b : buffers_) {
      sizes.push_back(b.size);
      strides.push_back(b.stride);
    }
    TRVDataSample* copy = nullptr;
    TRVStatus status = createDataSample(&copy, allocator_, sizes.data(), strides.data(),
                                        static_cast<int32_t>(buffers_.size()), peak_, rms_);
    if (status != kStatusOk) return kStatusOutOfMemory;
    for (size_t i = 0; i < buffers_.size(); ++i) {
      void* target = copy->getBuffer(static_cast<int32_t>(i));
      if (target == nullptr || buffers_[i].data == nullptr) {
        if (buffers_[i].size == 0) continue;
        copy->release();
        return kStatusOutOfMemory;
      }
      std::memcpy(target, buffers_[i].data, buffers_[i].size);
    }
    *out = copy;
    return kStatusOk;
  }

  void* getBuffer(int32_t i) override { return valid(i) ? buffers_[i].data : nullptr; }
  int32_t getSize(int32_t i) override {
    return valid(i) ? static_cast<int32_t>(buffers_[i].size) : 0;
  }
  int32_t getStride(int32_t i) override {
    return valid(i) ? static_cast<int32_t>(buffers_[i].stride) : 0;
  }
  int32_t getBufferCount() override { return static_cast<int32_t>(buffers_.size()); }

  // A used size never exceeds the allocation, and n never the buffer count.
  void setSizes(const int32_t* sizes, int32_t n) override {
    if (sizes == nullptr) return;
    const int32_t count = std::min<int32_t>(n, getBufferCount());
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t wanted = sizes[i] < 0 ? 0u : static_cast<uint32_t>(sizes[i]);
      buffers_[i].size = std::min(wanted, buffers_[i].capacity);
    }
  }

  float getPeakLevel(int32_t channel) override { return level(peak_, channel); }
  float getRmsLevel(int32_t channel) override { return level(rms_, channel); }
  void setLevels(const float* peak, const float* rms) override { setLevelTables(peak, rms); }

  void setMetadata(int32_t key, const void* data, uint32_t length) override {
    if (data == nullptr || length == 0) {
      metadata_.erase(key);
      return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    try {
      metadata_[key].assign(bytes, bytes + length);
    } catch (...) {
      metadata_.erase(key);
    }
  }

  const void* getMetadata(int32_t key) override {
    auto it = metadata_.find(key);
    return it == metadata_.end() ? nullptr : it->second.data();
  }

  int32_t getMetadataSize(int32_t key) override {
    auto it = metadata_.find(key);
    return it == metadata_.end() ? 0 : static_cast<int32_t>(it->second.size());
  }

 private:
  ~DataSample() override {
    if (allocator_ == nullptr) {
      for (Buffer& b : buffers_) freeAlignedBuffer(b.data);
    }
    safeRelease(&allocator_);
  }

  bool valid(int32_t i) const { return i >= 0 && static_cast<size_t>(i) < buffers_.size(); }
  static float level(const float* table, int32_t channel) {
    return channel >= 0 && channel < kLevelChannels ? table[channel] : 0.0f;
  }

  TRVBufferAllocator* allocator_ = nullptr;
  std::vector<Buffer> buffers_;
  std::map<int32_t, std::vector<uint8_t>> metadata_;
  float peak_[kLevelChannels] = {};
  float rms_[kLevelChannels] = {};
};

// The repeating black pattern of a pixel format, empty for all-zero formats.
struct BlankPattern {
  uint8_t bytes[16];
  size_t length;
};

BlankPattern blankPattern(int32_t pixelFormat) {
  switch (pixelFormat) {
    case kPixelFormatYuv8:
      return {{0x80, 0x10, 0x80, 0x10}, 4};
    case kPixelFormatYuv10:
      // Little-endian words 0x20010200 0x04080040 0x20010200 0x04080040.
      return {{0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04, 0x00, 0x02, 0x01, 0x20, 0x40,
               0x00, 0x08, 0x04},
              16};
    case kPixelFormatYuv16:
      return {{0x00, 0x80, 0x00, 0x10, 0x00, 0x80, 0x00, 0x10}, 8};
    default:
      return {{}, 0};
  }
}

}  // namespace

void fillBlank(uint8_t* buffer, size_t size, int32_t pixelFormat) {
  const BlankPattern pattern = blankPattern(pixelFormat);
  if (pattern.length == 0) {
    std::memset(buffer, 0, size);
    return;
  }
  // One pattern, then the filled part copied after itself: a picture is
  // filled in a few dozen copies, not one copy a pattern.
  size_t filled = std::min(pattern.length, size);
  std::memcpy(buffer, pattern.bytes, filled);
  while (filled < size) {
    const size_t n = std::min(filled, size - filled);
    std::memcpy(buffer + filled, buffer, n);
    filled += n;
  }
}

TRVStatus createDataSample(TRVDataSample** out, TRVBufferAllocator* allocator,
                           const uint32_t* sizes, const uint32_t* strides, int32_t count,
                           const float* peakLevels, const float* rmsLevels) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  if (count < 0 || (count > 0 && (sizes == nullptr || strides == nullptr))) {
    return kStatusWrongPointer;
  }
  auto* sample = new (std::nothrow) DataSample(allocator);
  if (sample == nullptr) return kStatusOutOfMemory;
  sample->setLevelTables(peakLevels, rmsLevels);
  try {
    sample->allocate(sizes, strides, count);
  } catch (const std::bad_alloc&) {
    sample->release();
    return kStatusOutOfMemory;
  }
  *out = sample;
  return kStatusOk;
}

TRVStatus createWritableDataSample(TRVDataSample** out, TRVBufferAllocator* allocator,
                                   const uint32_t* sizes, const uint32_t* strides, int32_t count,
                                   const float* peakLevels, const float* rmsLevels) {
  const TRVStatus status = createDataSample(out, allocator, sizes, strides, count, peakLevels, rmsLevels);
  if (status != kStatusOk) return status;
  for (int32_t i = 0; i < count; ++i) {
    if (sizes[i] != 0 && (*out)->getBuffer(i) == nullptr) {
      (*out)->release();
      *out = nullptr;
      return kStatusOutOfMemory;
    }
  }
  return kStatusOk;
}

TRVStatus createVideoDataSample(TRVDataSample** out, TRVBufferAllocator* allocator,
                                int32_t width, int32_t height, int32_t pixelFormat) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  if (width < 0 || height < 0) return kStatusWrongData;
  // No layout takes more than 8 bytes a pixel: up to this width a row has
  // a 32-bit size before it is rounded up, and rowBytes gives 0 for one the
  // rounding takes past it.
  if (width > INT32_MAX / 8) return kStatusOutOfMemory;
  const int64_t stride = rowBytes(width, pixelFormat);
  if (stride == 0 && width > 0 && rowBytes(1, pixelFormat) != 0) return kStatusOutOfMemory;
  const int64_t size = stride * height;
  if (size > INT32_MAX) return kStatusOutOfMemory;
  const uint32_t size32 = static_cast<uint32_t>(size);
  const uint32_t stride32 = static_cast<uint32_t>(stride);
  TRVDataSample* sample = nullptr;
  const TRVStatus status =
      createDataSample(&sample, allocator, &size32, &stride32, 1, nullptr, nullptr);
  if (status != kStatusOk) return status;
  auto* buffer = static_cast<uint8_t*>(sample->getBuffer(0));
  if (buffer == nullptr) {
    sample->release();
    return kStatusOutOfMemory;
  }
  fillBlank(buffer, size32, pixelFormat);
  *out = sample;
  return kStatusOk;
}

}  // namespace trv
