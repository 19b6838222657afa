// The sample and data-sample implementations every plug-in and the engine
// share, their factories and the 64-byte aligned buffer allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "trv/sample.h"

namespace trv {

inline constexpr size_t kBufferAlignment = 64;

// A buffer whose start is 64-byte aligned; null when the heap fails.
void* allocAlignedBuffer(size_t length);
// Frees a buffer of allocAlignedBuffer; null is ignored.
void freeAlignedBuffer(void* buffer);

// 0, 1 when memory runs out (out null), 2 when out is null. Each non-null
// part gets a reference.
TRVStatus createSample(TRVSample** out, TRVDataSample* video, TRVDataSample* audio,
                       TRVDataSample* data, TRVBase* extra, int32_t type, int32_t value,
                       int32_t rateDenominator, int32_t frameNumber, int32_t timecode);

// count buffers of sizes[i] bytes with strides[i] row bytes; either level
// table (64 floats) may be null. The buffers are not cleared.
TRVStatus createDataSample(TRVDataSample** out, TRVBufferAllocator* allocator,
                           const uint32_t* sizes, const uint32_t* strides, int32_t count,
                           const float* peakLevels, const float* rmsLevels);

// As createDataSample, for producers that write into the buffers they ask
// for: 1 (out null) when the buffer of a part of non-zero size could not be
// had, where createDataSample leaves that part's pointer null.
TRVStatus createWritableDataSample(TRVDataSample** out, TRVBufferAllocator* allocator,
                                   const uint32_t* sizes, const uint32_t* strides, int32_t count,
                                   const float* peakLevels, const float* rmsLevels);

// One picture buffer of height x rowBytes(width, format), filled with the
// format's black (2vuy, v210 and 16-bit 4:2:2) or zeros.
TRVStatus createVideoDataSample(TRVDataSample** out, TRVBufferAllocator* allocator,
                                int32_t width, int32_t height, int32_t pixelFormat);

// size bytes of rows in pixelFormat filled with its black, as
// createVideoDataSample fills its pictures.
void fillBlank(uint8_t* buffer, size_t size, int32_t pixelFormat);

}  // namespace trv
