// Decoding allocates nothing after initialisation: every operator new of
// the test binary is counted while frames are decoded and packed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "mpeg2_streams.h"

namespace {
// Set only around the measured calls, so that setup and the test framework's own allocations stay
// out of the count.
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

// Replaces the global operator new for the whole binary; the standard array form calls it too.
void* operator new(size_t size) {
  if (counting) ++allocations;
  // malloc may return null for size 0, which would wrongly throw here, so it is asked for one
  // byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace xdcam_decoder;

TEST(Allocations, NoneWhileDecodingAndPacking) {
  const mpeg2test::StreamCase c{"alloc_sd", "720x576", "testsrc2", 8,
                                {"-g", "4", "-bf", "2", "-flags", "+ildct+ilme", "-b:v", "15M"}, "yuv422p"};
  const auto frames = mpeg2test::splitFrames(mpeg2test::readFile(mpeg2test::streamOf(c)));
  for (const bool ranged : {false, true}) {
    auto d = std::make_unique<XDCAMDecoder>();
    SharedSliceRanges shared;
    mpeg2SetSliceCallback(d.get(), &shared, ranged ? mpeg2test::sharedRangesInline : nullptr);
    ASSERT_TRUE(mpeg2InitDecoder(d.get(), frames[0].data(), uint32_t(frames[0].size())));
    // Allocated before counting starts; a row is 720 pixels of 2 bytes.
    std::vector<uint8_t> picture(1440 * 576);
    allocations = 0;
    counting = true;
    for (const auto& f : frames)
      if (mpeg2DecodeFrame(d.get(), f.data(), uint32_t(f.size()), false) == 0)
        mpeg2OutputUYVY(d.get(), picture.data(), 1440);
    // The flush and the reset below are counted as well.
    mpeg2DecodeFrame(d.get(), nullptr, 0, false);
    mpeg2ResetDecoder(d.get());
    // Stops before the check, whose failure message may allocate.
    counting = false;
    EXPECT_EQ(allocations, 0) << (ranged ? "ranged" : "serial");
  }
}

}  // namespace
