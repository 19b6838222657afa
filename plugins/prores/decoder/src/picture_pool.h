#pragma once
// Picture buffers of one size used again from frame to frame: the buffer of a
// released picture comes back to the pool, so a run of frames writes into
// pages already mapped instead of faulting in a fresh allocation per frame.
#include <cstdint>
#include <memory>

#include <trv/sample.h>

namespace trvpr {

class PicturePool {
 public:
  PicturePool();
  ~PicturePool();  // pictures still held elsewhere keep their buffers
  PicturePool(const PicturePool&) = delete;
  PicturePool& operator=(const PicturePool&) = delete;

  // A data sample of one buffer of bytes with rows of stride bytes; its
  // contents are whatever an earlier picture left there. 0 or the status of
  // the sample factory.
  TRVStatus create(TRVDataSample** out, uint32_t bytes, uint32_t stride);

  struct Shelf;

 private:
  std::shared_ptr<Shelf> shelf_;
};

}  // namespace trvpr
