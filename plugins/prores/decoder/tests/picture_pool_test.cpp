// The decoder's picture buffers: used again once released, never while held,
// and safe to release on any thread and after the pool is gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "picture_pool.h"

namespace {

// The v210 row length for 1920 pixels: (1920 + 47) / 48 * 128 = 5120.
constexpr uint32_t kStride = 5120;
constexpr uint32_t kBytes = kStride * 1080;

// The caller owns the returned reference and has to release it.
TRVDataSample* make(trvpr::PicturePool& pool, uint32_t bytes = kBytes) {
  TRVDataSample* picture = nullptr;
  EXPECT_EQ(pool.create(&picture, bytes, kStride), kStatusOk);
  EXPECT_NE(picture, nullptr);
  return picture;
}

TEST(PicturePool, AReleasedPictureLendsItsBufferToTheNextOneAndAHeldOneKeepsIt) {
  trvpr::PicturePool pool;
  TRVDataSample* first = make(pool);
  ASSERT_NE(first->getBuffer(0), nullptr);
  EXPECT_EQ(first->getSize(0), int32_t(kBytes));
  EXPECT_EQ(first->getStride(0), int32_t(kStride));
  void* const buffer = first->getBuffer(0);
  std::memset(buffer, 0x5a, kBytes);

  // Nothing has been released yet, so the pool has to allocate. After the release below, the shelf
  // holds exactly the first buffer, and the next picture must get it.
  TRVDataSample* held = make(pool);
  EXPECT_NE(held->getBuffer(0), buffer);
  first->release();
  TRVDataSample* next = make(pool);
  EXPECT_EQ(next->getBuffer(0), buffer);

  // A clone has a buffer of its own with the same bytes.
  TRVDataSample* copy = nullptr;
  ASSERT_EQ(next->clone(&copy), kStatusOk);
  ASSERT_NE(copy->getBuffer(0), nullptr);
  EXPECT_NE(copy->getBuffer(0), buffer);
  EXPECT_EQ(std::memcmp(copy->getBuffer(0), buffer, kBytes), 0);
  for (TRVDataSample* p : {held, next, copy}) p->release();
}

TEST(PicturePool, PicturesOfAnotherSizeAndPicturesOutlivingThePoolKeepTheirBuffers) {
  TRVDataSample* small = nullptr;
  TRVDataSample* large = nullptr;
  {
    trvpr::PicturePool pool;
    small = make(pool, kStride * 4);
    large = make(pool);
    EXPECT_EQ(small->getSize(0), int32_t(kStride * 4));
    // The large picture has changed the pool's size, so this buffer is freed rather than kept, and
    // the next small picture gets a new one.
    small->release();
    small = make(pool, kStride * 4);
  }
  // Written and released after the pool: the sanitizers see any reuse.
  std::memset(small->getBuffer(0), 1, kStride * 4);
  std::memset(large->getBuffer(0), 2, kBytes);
  // The shelf outlives the pool through the pictures' buffer sources. Its size is the small one,
  // so this buffer is shelved; the large one is then freed directly, and the shelf frees the small
  // one as it goes.
  small->release();
  large->release();
}

TEST(PicturePool, PicturesReleasedOnAnotherThreadWhileMoreAreMade) {
  trvpr::PicturePool pool;
  std::vector<TRVDataSample*> made;
  // All are made before the thread starts, so the vector is only read while both threads run.
  for (int i = 0; i < 64; ++i) made.push_back(make(pool, kStride * 16));
  std::thread releaser([&] {
    for (TRVDataSample* p : made) {
      std::memset(p->getBuffer(0), 3, kStride * 16);
      p->release();
    }
  });
  // Takes and returns buffers while the other thread returns its 64. The shelf keeps at most four
  // and frees the surplus.
  for (int i = 0; i < 64; ++i) {
    TRVDataSample* p = make(pool, kStride * 16);
    std::memset(p->getBuffer(0), 4, kStride * 16);
    p->release();
  }
  releaser.join();
}

// Clones draw on their picture's buffer source, so both threads enter its allocate together. Their
// buffers go back only when that source dies: 64 clones and the picture hold 65 buffers until the
// final release.
TEST(PicturePool, ClonesOfOnePictureMadeOnTwoThreadsAtOnce) {
  trvpr::PicturePool pool;
  TRVDataSample* picture = make(pool, kStride * 16);
  std::memset(picture->getBuffer(0), 7, kStride * 16);
  auto cloneAndDrop = [picture] {
    for (int i = 0; i < 32; ++i) {
      TRVDataSample* copy = nullptr;
      ASSERT_EQ(picture->clone(&copy), kStatusOk);
      // Checking the last byte shows the copy reached the end of the buffer.
      EXPECT_EQ(static_cast<const uint8_t*>(copy->getBuffer(0))[kStride * 16 - 1], 7);
      copy->release();
    }
  };
  std::thread other(cloneAndDrop);
  cloneAndDrop();
  other.join();
  picture->release();
}

}  // namespace
