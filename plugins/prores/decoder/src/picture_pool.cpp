#include "picture_pool.h"

#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>

namespace trvpr {

namespace {

// Free buffers kept; a player holds its pictures in a queue, and each frame
// gives one back as the next one is made.
constexpr size_t kKeptBuffers = 4;

}  // namespace

// The free buffers of the current size, shared by the pool and every
// picture's buffer source, so a picture released after the pool is gone
// still finds where its buffer goes.
struct PicturePool::Shelf {
  std::mutex lock;
  uint32_t size = 0;
  std::vector<void*> free;

  ~Shelf() {
    for (void* buffer : free) trv::freeAlignedBuffer(buffer);
  }

  void* take(uint32_t bytes) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (bytes == size && !free.empty()) {
        void* buffer = free.back();
        free.pop_back();
        return buffer;
      }
    }
    return trv::allocAlignedBuffer(bytes);
  }

  void giveBack(void* buffer, uint32_t bytes) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (bytes == size && free.size() < kKeptBuffers) {
        free.push_back(buffer);
        return;
      }
    }
    trv::freeAlignedBuffer(buffer);
  }

  // Another size drops the buffers kept for the old one.
  void resize(uint32_t bytes) {
    std::vector<void*> dropped;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (bytes == size) return;
      size = bytes;
      dropped.swap(free);
    }
    for (void* buffer : dropped) trv::freeAlignedBuffer(buffer);
  }
};

namespace {

// The buffer source of one picture (and of its clones): what it handed out
// goes back to the shelf when the last data sample holding it is released.
class PictureBuffers final : public trv::RefCounted<TRVBufferAllocator> {
 public:
  explicit PictureBuffers(std::shared_ptr<PicturePool::Shelf> shelf) : shelf_(std::move(shelf)) {}

  const char* getName() override { return "prores decoder picture buffers"; }

  // Clones of one picture may be made on several threads at once.
  void* allocate(uint32_t size) override {
    std::lock_guard<std::mutex> hold(lock_);
    try {
      given_.reserve(given_.size() + 1);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    void* buffer = shelf_->take(size);
    if (buffer != nullptr) given_.push_back({buffer, size});
    return buffer;
  }

 private:
  ~PictureBuffers() override {
    for (const auto& [buffer, size] : given_) shelf_->giveBack(buffer, size);
  }

  std::shared_ptr<PicturePool::Shelf> shelf_;
  std::mutex lock_;
  std::vector<std::pair<void*, uint32_t>> given_;
};

}  // namespace

PicturePool::PicturePool() : shelf_(std::make_shared<Shelf>()) {}

PicturePool::~PicturePool() = default;

TRVStatus PicturePool::create(TRVDataSample** out, uint32_t bytes, uint32_t stride) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  shelf_->resize(bytes);
  auto* buffers = new (std::nothrow) PictureBuffers(shelf_);
  if (buffers == nullptr) return kStatusOutOfMemory;
  // The data sample holds its own reference to the buffer source.
  const TRVStatus made = trv::createDataSample(out, buffers, &bytes, &stride, 1, nullptr, nullptr);
  buffers->release();
  return made;
}

}  // namespace trvpr
