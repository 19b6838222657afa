// Caption blocks through the encoder and back through the decoder: CEA-708
// pop-on, paint-on and roll-up captions on services 1, 2 and 7 at the
// common rates; the frames' CEA-608 captions come through as they were but
// for one erase of CC1, and every caption packet sums to 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "decoder_testing.h"
#include "encoder_testing.h"
#include "trv/glue/captions.h"
#include "trv/property_ids.h"

namespace encodertest {
namespace {

// A frame rate as the two places need it: numerator and denominator go into the file info the
// encoder gets, code into each frame's CDP. 24000/1001 pairs with code 1, 60000/1001 with code 7.
struct Rate {
  int32_t numerator, denominator, code;
};

// Drops trailing spaces only. Leading ones stay, so a line read back with extra spaces on its left
// still fails the comparison.
std::wstring trimmed(std::wstring line) {
  while (!line.empty() && line.back() == L' ') line.pop_back();
  return line;
}

// The rows of a decoded block ready to compare: each trimmed, then the blank ones at the bottom
// dropped. A blank row above a filled one is kept, so a caption that lands on the wrong row of its
// block is noticed.
std::vector<std::wstring> lines(const decodertest::SeenBlock& b) {
  std::vector<std::wstring> out;
  for (const std::wstring& l : b.lines) out.push_back(trimmed(l));
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

TEST(CaptionEncoderRoundTrip, BlocksOfThreeServicesComeBackAtEveryRate) {
  // 59.94 differs from the other three in more than speed: its code is above 5, so its frames
  // carry one CEA-608 pair instead of two.
  const Rate rates[] = {{24000, 1001, 1}, {25, 1, 3}, {30000, 1001, 4}, {60000, 1001, 7}};
  constexpr int32_t kFrames = 200;
  for (const Rate& rate : rates) {
    SCOPED_TRACE(rate.code);
    TRVFilter* encoder = makeEncoder();
    TRVFilter* decoder = decodertest::makeDecoder();
    // The tap stores the decoder as a bare pointer without taking a reference, which is why the
    // decoder is the last thing released below.
    auto* tap = new Tap(decoder);
    encoder->append(tap);
    // On the stack, but the encoder given its address is released before this iteration ends, so
    // the address stays good for as long as the encoder lives.
    MediaInfo info(rate.numerator, rate.denominator, kFrames);
    ASSERT_EQ(sendFileInfo(encoder, &info), kStatusOk);
    // The arguments are mode, start, duration, lines, anchor point, column and row: a pop-on
    // caption shown from frame 30 up to 90, with anchor 6, column 2 and row 14, all read back
    // below.
    auto* one = new BlockSource({new TestBlock(0, 30, 60, {L"POP ON ONE", L"SECOND ROW"}, 6, 2, 14)});
    auto* two = new BlockSource({new TestBlock(1, 40, 50, {L"PAINT"}, 0, 4, 2)});
    // Both roll-up lines name window 3, so the second continues the first one's window. The first
    // has duration 0, and its line is followed at frame 60 by the second, which lasts 40 frames.
    auto* seven = new BlockSource({new TestBlock(2, 20, 0, {L"ROLL ONE"}, 6, 0, 14, 3),
                                   new TestBlock(2, 60, 40, {L"ROLL TWO"}, 6, 0, 14, 3)});
    // The text of this block must not come out. Having a source for CC1 costs the passing captions
    // just one erase, at frame 0, and the decoder must still find only "KEPT" on CC1.
    auto* cc1 = new BlockSource({new TestBlock(0, 0, 1, {L"608"})});
    ASSERT_EQ(sendInput(encoder, 1, 1, one), kStatusOk);
    ASSERT_EQ(sendInput(encoder, 1, 2, two), kStatusOk);
    ASSERT_EQ(sendInput(encoder, 1, 7, seven), kStatusOk);
    ASSERT_EQ(sendInput(encoder, 0, 0, cc1), kStatusOk);
    // The index is the service or channel number, so services[0] listens to number 0, and the ones
    // no source feeds are there to prove that nothing strays into them.
    decodertest::BlockRecorder services[8], cc[4];
    for (int32_t s = 0; s < 8; ++s) decodertest::attach(decoder, kPropCaptionBlockConsumer, 1, s, &services[s]);
    for (int32_t c = 0; c < 4; ++c) decodertest::attach(decoder, kPropCaptionBlockConsumer, 0, c, &cc[c]);

    // CC1 on field 1 from frame 100 (a pop-on caption); frames without a
    // data part before it.
    std::vector<uint16_t> field1 = decodertest::caption({0x1420, 0x1470}, "KEPT");
    // 0x142F is the CEA-608 command that shows the loaded pop-on caption, 0x142C the one that
    // erases the display. The erase is kept apart because it is sent later, from frame 150.
    const auto eoc = decodertest::caption({0x142F}), edm = decodertest::caption({0x142C});
    field1.insert(field1.end(), eoc.begin(), eoc.end());
    // frameSample wants 4 bytes a frame for codes 1-5 and 2 bytes above; the null pair for field 2
    // is added only in the first case.
    const bool twoFields = rate.code < 6;
    std::map<int32_t, uint16_t> sent;
    for (int32_t f = 0; f < kFrames; ++f) {
      // The CEA-608 null pair: two zero bytes, each with its top bit set for odd parity.
      uint16_t p = 0x8080;
      if (f >= 100 && static_cast<size_t>(f - 100) < field1.size()) p = field1[f - 100];
      // Comes after the caption's line so that the erase wins for the frames from 150 on.
      if (f >= 150 && static_cast<size_t>(f - 150) < edm.size()) p = edm[f - 150];
      sent[f] = p;
      Bytes pairs = {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
      if (twoFields) pairs.insert(pairs.end(), {0x80, 0x80});
      // The first ten frames have no data part at all, so their packets have to be made by the
      // encoder. Their entries in sent are 0x8080 anyway, since the caption starts at 100.
      TRVSample* sample = frameSample(f, rate.code, f < 10 ? Bytes{} : pairs);
      ASSERT_EQ(encoder->process(sample), kStatusOk) << f;
      sample->release();
    }
    EXPECT_EQ(encoder->endOfStream(1, 0), kStatusOk);

    // Every packet sums to 0; field 1 as sent, but the erase put in the
    // first empty pair.
    ASSERT_EQ(tap->anc.size(), static_cast<size_t>(kFrames));
    for (int32_t f = 0; f < kFrames; ++f) {
      const Bytes cdp = cdpOf(tap->anc[f]);
      ASSERT_FALSE(cdp.empty()) << f;
      // Eight bits wide on purpose: the checksum byte at the end of a CDP makes the sum of its
      // bytes 0 modulo 256.
      uint8_t sum = 0;
      for (uint8_t b : cdp) sum = static_cast<uint8_t>(sum + b);
      EXPECT_EQ(sum, 0) << f;
      const std::vector<Bytes> t = tripletsOf(cdp);
      ASSERT_FALSE(t.empty());
      // 0x942C is the erase command 0x142C with odd parity: 0x14 has two bits set and gains the
      // top bit, 0x2C has three and stays as it is.
      const uint16_t expected = f == 0 ? 0x942C : f < 10 ? 0x8080 : sent[f];
      // The first triplet holds field 1. Its byte 0 is the header, and the pair follows in bytes 1
      // and 2, high byte first.
      EXPECT_EQ(t[0][1] << 8 | t[0][2], expected) << f;
    }
    ASSERT_EQ(cc[0].blocks.size(), 1u);
    EXPECT_EQ(cc[0].blocks[0].text(), "KEPT");
    // The caption ends with the erase sent at frame 150. Its start is left unchecked, as it
    // depends on how many pairs the loading takes.
    EXPECT_EQ(cc[0].blocks[0].start + cc[0].blocks[0].duration, 150);

    ASSERT_EQ(services[1].blocks.size(), 1u);
    const decodertest::SeenBlock& pop = services[1].blocks[0];
    // The decoder reports the mode the block was built with: 0 for pop-on here, 1 for paint-on
    // below.
    EXPECT_EQ(pop.style, 0);
    EXPECT_EQ(lines(pop), (std::vector<std::wstring>{L"POP ON ONE", L"SECOND ROW"}));
    EXPECT_EQ(pop.start, 30);
    EXPECT_EQ(pop.duration, 60);
    EXPECT_EQ(pop.anchorPoint, 6);
    EXPECT_EQ(pop.column, 2);
    EXPECT_EQ(pop.row, 14);
    ASSERT_EQ(services[2].blocks.size(), 1u);
    const decodertest::SeenBlock& paint = services[2].blocks[0];
    EXPECT_EQ(paint.style, 1);
    EXPECT_EQ(lines(paint), (std::vector<std::wstring>{L"PAINT"}));
    // Also at 59.94 (17 bytes a frame): the window is defined ahead, and the
    // first characters go into the start frame.
    EXPECT_EQ(paint.start, 40);
    EXPECT_EQ(paint.duration, 50);
    ASSERT_EQ(services[7].blocks.size(), 2u);
    EXPECT_EQ(lines(services[7].blocks[0]), (std::vector<std::wstring>{L"ROLL ONE"}));
    EXPECT_EQ(services[7].blocks[0].start, 20);
    EXPECT_EQ(lines(services[7].blocks[1]), (std::vector<std::wstring>{L"ROLL TWO"}));
    EXPECT_EQ(services[7].blocks[1].start, 60);
    for (int32_t s : {0, 3, 4, 5, 6}) EXPECT_TRUE(services[s].blocks.empty()) << s;

    for (BlockSource* s : {one, two, seven, cc1}) s->release();
    encoder->release();
    tap->release();
    decoder->release();
  }
}

}  // namespace
}  // namespace encodertest

namespace encodertest {
namespace {

// The placements of several captions of one service at once, read back.
TEST(CaptionEncoderRoundTrip, CaptionsSharingFramesEachComeBack) {
  struct Case {
    const char* name;
    std::vector<TestBlock*> blocks;
    std::vector<std::pair<int32_t, std::wstring>> expected;  // start, first line
  };
  Case cases[] = {
      {"pop-on captions back to back",
       {new TestBlock(0, 30, 20, {L"FIRST"}, 6, 0, 14), new TestBlock(0, 50, 20, {L"SECOND"}, 6, 0, 14)},
       {{30, L"FIRST"}, {50, L"SECOND"}}},
      {"a roll-up window continued and released",
       {new TestBlock(2, 20, 0, {L"LINE A"}, 6, 0, 14, 5), new TestBlock(2, 40, 0, {L"LINE B"}, 6, 0, 14, 5),
        new TestBlock(2, 60, 30, {L"LINE C"}, 6, 0, 14, 5)},
       {{20, L"LINE A"}, {40, L"LINE B"}, {60, L"LINE C"}}},
      {"two paint-on captions starting together",
       {new TestBlock(1, 30, 40, {L"UPPER"}, 0, 0, 2), new TestBlock(1, 30, 40, {L"LOWER"}, 6, 0, 14)},
       {{30, L"UPPER"}, {30, L"LOWER"}}},
      {"a paint-on caption while the next pop-on loads",
       {new TestBlock(1, 30, 20, {L"PAINTED"}, 0, 0, 2), new TestBlock(0, 40, 20, {L"POPPED"}, 6, 0, 14)},
       {{30, L"PAINTED"}, {40, L"POPPED"}}},
      // The painted text runs on into the pop-on caption's frame: the pop-on
      // window's definition goes after it there, not ahead of it.
      {"a paint-on caption whose text runs into the next pop-on's frame",
       {new TestBlock(1, 30, 20, {L"PAINTED TEXT RUNS ON INTO 31"}, 0, 0, 2),
        new TestBlock(0, 31, 20, {L"B"}, 6, 0, 14)},
       {{30, L"PAINTED TEXT RUNS ON INTO 31"}, {31, L"B"}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVFilter* encoder = makeEncoder();
    TRVFilter* decoder = decodertest::makeDecoder();
    auto* tap = new Tap(decoder);
    encoder->append(tap);
    MediaInfo info(30000, 1001, 150);
    sendFileInfo(encoder, &info);
    auto* source = new BlockSource(c.blocks);
    sendInput(encoder, 1, 1, source);
    decodertest::BlockRecorder one;
    decodertest::attach(decoder, kPropCaptionBlockConsumer, 1, 1, &one);
    for (int32_t f = 0; f < 150; ++f) {
      TRVSample* sample = frameSample(f, 4, {0x80, 0x80, 0x80, 0x80});
      ASSERT_EQ(encoder->process(sample), kStatusOk) << f;
      sample->release();
    }
    encoder->endOfStream(1, 0);
    std::vector<std::pair<int32_t, std::wstring>> seen;
    for (const decodertest::SeenBlock& b : one.blocks) seen.emplace_back(b.start, lines(b).empty() ? L"" : lines(b)[0]);
    std::sort(seen.begin(), seen.end());
    std::sort(c.expected.begin(), c.expected.end());
    EXPECT_EQ(seen, c.expected);
    encoder->release();
    tap->release();
    decoder->release();
    source->release();
  }
}

// Each frame's DTVCC triplets when the frames pass in order through an
// encoder given blocks on service 1 (and on service 2 when there are any).
std::map<int32_t, std::vector<Bytes>> dtvccByFrame(std::vector<TestBlock*> blocks, const std::vector<int32_t>& order,
                                                   int32_t frames, std::vector<TestBlock*> service2 = {}) {
  TRVFilter* encoder = makeEncoder();
  auto* tap = new Tap();
  encoder->append(tap);
  MediaInfo info(30000, 1001, frames);
  sendFileInfo(encoder, &info);
  auto* source = new BlockSource(std::move(blocks));
  sendInput(encoder, 1, 1, source);
  auto* second = new BlockSource(std::move(service2));
  // An empty service 2 is not sent at all, so that the encoder sees a single input; the unused
  // source is still released below.
  if (second->getBlockCount() > 0) sendInput(encoder, 1, 2, second);
  for (int32_t f : order) {
    TRVSample* sample = frameSample(f, 4, {0x80, 0x80, 0x80, 0x80});
    EXPECT_EQ(encoder->process(sample), kStatusOk) << f;
    sample->release();
  }
  std::map<int32_t, std::vector<Bytes>> byFrame;
  // frames and anc grow together in the tap, so index k names the same sample in both, whatever
  // order the frames passed in.
  for (size_t k = 0; k < tap->frames.size(); ++k) {
    // The low two bits of a triplet's first byte are its type: 0 and 1 are the CEA-608 fields, 2
    // and 3 DTVCC data and packet starts. The valid bit is not looked at, so padding triplets are
    // compared too.
    for (const Bytes& t : tripletsOf(cdpOf(tap->anc[k])))
      if ((t[0] & 3) >= 2) byFrame[tap->frames[k]].push_back(t);
  }
  encoder->release();
  tap->release();
  source->release();
  second->release();
  return byFrame;
}

// Makes new blocks at each call, because every source releases the ones it was given. The last
// caption ends at 90 + 20 = 110, inside the 120 frames used.
std::vector<TestBlock*> threeCaptions() {
  return {new TestBlock(0, 10, 30, {L"FIRST"}, 6, 0, 14), new TestBlock(1, 50, 20, {L"SECOND LINE"}, 0, 0, 2),
          new TestBlock(0, 90, 20, {L"THIRD"}, 6, 0, 14)};
}

// A frame's DTVCC bytes do not depend on the order frames pass: in order,
// backward and from the middle outward each frame gets the same triplets.
TEST(CaptionEncoderRoundTrip, EachFrameGetsItsBytesInAnyOrder) {
  constexpr int32_t kFrames = 120;
  std::vector<int32_t> forward, backward, outward;
  for (int32_t f = 0; f < kFrames; ++f) forward.push_back(f);
  backward.assign(forward.rbegin(), forward.rend());
  // Gives 60, 59, 61, 58 and so on to 119, 0: each frame once, with jumps that grow at every step.
  for (int32_t k = 0; k < kFrames / 2; ++k) {
    outward.push_back(kFrames / 2 + k);
    outward.push_back(kFrames / 2 - 1 - k);
  }
  const auto expected = dtvccByFrame(threeCaptions(), forward, kFrames);
  // Without this, three runs that produced nothing would compare equal.
  ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(dtvccByFrame(threeCaptions(), backward, kFrames), expected);
  EXPECT_EQ(dtvccByFrame(threeCaptions(), outward, kFrames), expected);
}

// Blocks in start order are let go one by one as they are planned; out of
// order they are all taken, then all let go.
TEST(CaptionEncoderRoundTrip, BlocksAreLetGoOncePlanned) {
  // mostHeld is the count taken as a block is asked for, before it is handed out. Four blocks
  // taken together therefore give 3, not 4. Equal starts, as 40 and 40, count as in order.
  struct Case {
    std::vector<int32_t> starts;
    int32_t mostHeld;
  };
  for (const Case& c : {Case{{10, 40, 40, 70}, 0}, Case{{40, 10, 70, 100}, 3}}) {
    std::vector<TestBlock*> blocks;
    for (int32_t start : c.starts) blocks.push_back(new TestBlock(0, start, 20, {L"TEXT"}, 6, 0, 14));
    auto* source = new BlockSource(std::move(blocks));
    TRVFilter* encoder = makeEncoder();
    MediaInfo info(30000, 1001, 150);
    sendFileInfo(encoder, &info);
    sendInput(encoder, 1, 1, source);
    // One frame is enough to see the planning: the count of 3 is reached only if the fourth block
    // has been asked for by then.
    TRVSample* sample = frameSample(0, 4, {0x80, 0x80, 0x80, 0x80});
    EXPECT_EQ(encoder->process(sample), kStatusOk);
    sample->release();
    EXPECT_EQ(source->mostHeld, c.mostHeld);
    // Must be read while the encoder is alive; after its release the count would no longer show
    // that it let the blocks go by itself.
    EXPECT_EQ(source->held(), 0);
    encoder->release();
    source->release();
  }
}

// A source whose blocks are out of start order is encoded as if they were
// in order; blocks starting together keep the source's order.
TEST(CaptionEncoderRoundTrip, BlocksOutOfOrderAreTakenInStartOrder) {
  constexpr int32_t kFrames = 120;
  std::vector<int32_t> forward;
  for (int32_t f = 0; f < kFrames; ++f) forward.push_back(f);
  // Functions rather than blocks, since each run needs its own. UPPER and LOWER both start at 50
  // and differ in place, which makes their order visible.
  auto upper = [] { return new TestBlock(1, 50, 20, {L"UPPER"}, 0, 0, 2); };
  auto lower = [] { return new TestBlock(1, 50, 20, {L"LOWER"}, 6, 0, 14); };
  auto first = [] { return new TestBlock(0, 10, 30, {L"FIRST"}, 6, 0, 14); };
  auto last = [] { return new TestBlock(0, 90, 20, {L"LAST"}, 6, 0, 14); };
  const auto expected = dtvccByFrame({first(), upper(), lower(), last()}, forward, kFrames);
  // The starts here are 90, 50, 10, 50. Ordered with ties kept as given, that is FIRST, UPPER,
  // LOWER, LAST, the same as the expected run.
  EXPECT_EQ(dtvccByFrame({last(), upper(), first(), lower()}, forward, kFrames), expected);
  // Swapping the two that start together must change the bytes; otherwise the check above would
  // say nothing about ties.
  EXPECT_NE(dtvccByFrame({first(), lower(), upper(), last()}, forward, kFrames), expected);
  // Beside another service, either source out of order: the services'
  // bytes are those of both in order.
  auto inOrder = [&] { return std::vector<TestBlock*>{first(), upper(), lower(), last()}; };
  auto outOfOrder = [&] { return std::vector<TestBlock*>{last(), upper(), first(), lower()}; };
  const auto both = dtvccByFrame(inOrder(), forward, kFrames, inOrder());
  // Shows that service 2 really adds bytes, so the two comparisons below cannot pass with it
  // ignored.
  ASSERT_NE(both, expected);
  EXPECT_EQ(dtvccByFrame(inOrder(), forward, kFrames, outOfOrder()), both);
  EXPECT_EQ(dtvccByFrame(outOfOrder(), forward, kFrames, inOrder()), both);
}

}  // namespace
}  // namespace encodertest

namespace encodertest {
namespace {

// The blocks a decoder hands on, kept and offered again as a block source.
class KeptBlocks final : public trv::RefCounted<TRVCaptionBlockSource>, public TRVCCBlockConsumer {
 public:
  // Gives back the one reference onBlock took for each block.
  ~KeptBlocks() override {
    for (TRVCCBlock* b : blocks_) b->release();
  }
  const char* getName() override { return "kept blocks"; }
  int32_t reserved3() override { return 0; }
  int32_t getBlockCount() override { return static_cast<int32_t>(blocks_.size()); }
  TRVStatus getBlock(TRVCCBlock** out, uint32_t index) override {
    if (out == nullptr || index >= blocks_.size()) return kStatusWrongPointer;
    // The caller gets a reference of its own and has to release it; the one in blocks_ stays.
    blocks_[index]->addRef();
    *out = blocks_[index];
    return kStatusOk;
  }
  void onBlock(TRVCCBlock* block) override {
    // Keeps the block beyond this call, and beyond the decoder, which is released before the
    // encoder reads the blocks.
    block->addRef();
    blocks_.push_back(block);
  }

 private:
  // In the order the decoder handed them on, one reference each.
  std::vector<TRVCCBlock*> blocks_;
};

// CC1's captions as the decoder makes them (roll-up lines open until their
// caption ends) become service 1's captions through the encoder, and the
// decoder reads the same captions back from it.
TEST(CaptionEncoderRoundTrip, TheDecodersCea608BlocksComeBackAsCea708Captions) {
  constexpr int32_t kFrames = 200;
  // One pair a frame, null unless put below, so a position in this vector is a frame number.
  std::vector<uint16_t> cc1(kFrames, 0x8080);
  auto put = [&](int32_t frame, const std::vector<uint16_t>& pairs) {
    // Overwrites what is there and checks no bounds: a caption has to end before the next put and
    // before frame 200.
    std::copy(pairs.begin(), pairs.end(), cc1.begin() + frame);
  };
  using decodertest::caption;
  // 0x1452 places the text on row 14 with an indent of 4, so that the row and column compared at
  // the end are not just defaults.
  put(10, caption({0x1420, 0x1452}, "POP ON"));
  put(30, caption({0x142F}));
  put(60, caption({0x142C}));
  // 0x1425 starts a two-row roll-up, and each 0x142D below is the carriage return that moves its
  // lines up.
  put(70, caption({0x1425, 0x1470}, "ROLL ONE"));
  put(90, caption({0x142D}));
  put(100, caption({}, "ROLL TWO"));
  put(120, caption({0x142D}));
  put(130, caption({}, "ROLL THREE"));
  put(160, caption({0x142C}));

  auto* kept = new KeptBlocks();
  TRVFilter* first = decodertest::makeDecoder();
  decodertest::BlockRecorder decoded;
  // KeptBlocks has two bases, and the cast picks its consumer part; the encoder is later given the
  // same object as a block source.
  decodertest::attach(first, kPropCaptionBlockConsumer, 0, 0, static_cast<TRVCCBlockConsumer*>(kept));
  decodertest::attach(first, kPropCaptionBlockConsumer, 0, 0, &decoded);
  decodertest::feedPairs(first, cc1, {}, kFrames);
  first->endOfStream(1, 0);
  first->release();
  // One pop-on block and one for each of the three roll-up lines.
  ASSERT_EQ(decoded.blocks.size(), 4u);
  EXPECT_EQ(decoded.blocks[1].duration, -1);  // the first roll-up line, open

  TRVFilter* encoder = makeEncoder();
  TRVFilter* second = decodertest::makeDecoder();
  auto* tap = new Tap(second);
  encoder->append(tap);
  MediaInfo info(30000, 1001, kFrames);
  ASSERT_EQ(sendFileInfo(encoder, &info), kStatusOk);
  ASSERT_EQ(sendInput(encoder, 1, 1, kept), kStatusOk);
  decodertest::BlockRecorder back;
  decodertest::attach(second, kPropCaptionBlockConsumer, 1, 1, &back);
  for (int32_t f = 0; f < kFrames; ++f) {
    TRVSample* sample = frameSample(f, 4, {0x80, 0x80, 0x80, 0x80});
    ASSERT_EQ(encoder->process(sample), kStatusOk) << f;
    sample->release();
  }
  EXPECT_EQ(encoder->endOfStream(1, 0), kStatusOk);

  // Stops the test on a difference, as the loop indexes both lists with one counter.
  ASSERT_EQ(back.blocks.size(), decoded.blocks.size());
  for (size_t i = 0; i < back.blocks.size(); ++i) {
    const decodertest::SeenBlock &in = decoded.blocks[i], &out = back.blocks[i];
    EXPECT_EQ(lines(out), lines(in)) << i;
    EXPECT_EQ(out.start, in.start) << i;
    // Open lines are compared as well: a duration of -1 has to come back as -1.
    EXPECT_EQ(out.duration, in.duration) << i;
    // Reduces a style to pop-on 0, paint-on 1 or roll-up 2, because styles above 1 may differ
    // between the two kinds of caption: 2 and 4 both count as 2.
    EXPECT_EQ(out.style == 0 ? 0 : out.style > 1 ? 2 : 1, in.style == 0 ? 0 : in.style > 1 ? 2 : 1) << i;
    EXPECT_EQ(out.row, in.row) << i;
    EXPECT_EQ(out.column, in.column) << i;
  }
  encoder->release();
  tap->release();
  second->release();
  kept->release();
}

}  // namespace
}  // namespace encodertest
