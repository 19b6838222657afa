// The metadata decoder asked for its state (78, 83) from another thread
// while the chain's thread hands it the samples, as the real-time caption
// renderer does: an answer of 0 always comes with the info object, and the
// state is shared without a race (run under ThreadSanitizer).
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "rdd6_chain_testing.h"
#include "rdd6_decoder.h"
#include "trv/property_ids.h"

namespace {

using namespace rdd6test;
using vorlan::rdd6plugin::TRVRDD6Decoder;

Bytes pairWith(const Bytes& chars) {
  return ancPacket(0x45, 4, 9, subFrame(true, 0, {{1, dolbyEComplete(0, chars)}})) +
         ancPacket(0x45, 4, 572, subFrame(false, 0, {{1, dolbyEComplete(0, {})}}) + endSync());
}

TEST(Rdd6DecoderThreads, StateAskedWhileFramesPassComesWithItsInfo) {
  // The texts are whole on the fourth frame; the rest pass by.
  const Bytes frames[] = {pairWith({2, 2}), pairWith({'a', 3}), pairWith({'b', 0}), pairWith({3, 0}),
                          pairWith({2, 2}), pairWith({2, 2})};
  for (int round = 0; round < 50; ++round) {
    auto* decoder = new TRVRDD6Decoder;
    auto* next = new Recorder;
    decoder->append(next);
    std::atomic<bool> fed{false};
    std::thread chain([&] {
      for (size_t f = 0; f < std::size(frames); ++f) {
        TRVSample* sample = makeSample(&frames[f], static_cast<int32_t>(f));
        decoder->process(sample);
        sample->release();
      }
      fed.store(true);
    });
    bool answered = false;
    while (!answered) {
      const bool done = fed.load();
      void* info = nullptr;
      const TRVStatus status = ask(decoder, kPropRdd6Info, &info);
      if (status == 0) {
        ASSERT_NE(info, nullptr) << "round " << round;
        EXPECT_TRUE(static_cast<TRVRDD6Info*>(info)->isValid());
        answered = true;
      } else {
        ASSERT_EQ(status, 7u) << "round " << round;
        // Every frame is in and the answer is still not there.
        ASSERT_FALSE(done) << "round " << round;
      }
    }
    chain.join();
    decoder->release();
    next->release();
  }
}

}  // namespace
