#pragma once
// A data sample for tests: one zeroed buffer of a fixed size, or a size
// without bytes (a part whose bytes could not be had), counting the times
// its buffer is asked for and, when given a counter, its own end. Header
// only: its users build against the SDK.
#include <cstdint>
#include <vector>

#include "trv/glue/ref_counted.h"
#include "trv/sample.h"

namespace vorlan::test {

class DataSampleDouble final : public trv::RefCounted<TRVDataSample> {
 public:
  DataSampleDouble(int32_t size, int32_t stride, bool withBytes, int* ends = nullptr)
      : size_(size), stride_(stride), bytes_(withBytes ? size_t(size) : 0), ends_(ends) {}
  const char* getName() override { return "test data sample"; }
  TRVStatus clone(TRVDataSample** out) override {
    if (out != nullptr) *out = nullptr;
    return kStatusOutOfMemory;
  }
  void* getBuffer(int32_t i) override {
    ++asked;
    return i == 0 && !bytes_.empty() ? bytes_.data() : nullptr;
  }
  int32_t getSize(int32_t i) override { return i == 0 ? size_ : 0; }
  int32_t getStride(int32_t i) override { return i == 0 ? stride_ : 0; }
  int32_t getBufferCount() override { return 1; }
  void setSizes(const int32_t*, int32_t) override {}
  float getPeakLevel(int32_t) override { return 0; }
  float getRmsLevel(int32_t) override { return 0; }
  void setLevels(const float*, const float*) override {}
  void setMetadata(int32_t, const void*, uint32_t) override {}
  const void* getMetadata(int32_t) override { return nullptr; }
  int32_t getMetadataSize(int32_t) override { return 0; }

  int asked = 0;  // calls of getBuffer

 private:
  ~DataSampleDouble() override {
    if (ends_ != nullptr) ++*ends_;
  }
  int32_t size_, stride_;
  std::vector<uint8_t> bytes_;
  int* ends_;
};

}  // namespace vorlan::test
