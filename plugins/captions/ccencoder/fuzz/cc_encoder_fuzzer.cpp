// Any caption packets through the encoder's rewrite, with a CEA-708 source,
// a field-1 source and ratings configured: the first bytes choose the
// rate, then each frame's packet is a length byte and that many bytes after
// a caption ANC header whose DC is the fuzzer's too (counts and flags may
// lie, the DC may pass the buffer). Every frame is handed on or refused.
#include <cstddef>
#include <cstdint>

#include "caption_packet_samples.h"
#include "cc_encoder.h"
#include "trv/glue/file_info_base.h"
#include "trv/property.h"
#include "trv/property_ids.h"

namespace {

// Answers the encoder's rate and length questions. The duration has to be positive, because the
// encoder fails the stream build with zero frames; 400 leaves room for the last block, which ends
// at frame 119.
class Info final : public trv::FileInfoBase {
 public:
  explicit Info(int32_t numerator) {
    v_.rateNumerator = numerator;
    v_.rateDenominator = 1;
    v_.duration = 400;
  }
  const char* getName() override { return "info"; }
  bool open(const wchar_t*) override { return true; }
};

// One caption block of a single five-character row. The row length, the text and the attribute
// arrays must keep the same length, and the row getters answer 0 or null past row 0. The pointers
// lead into the block itself, so they last only as long as it does.
class Block final : public trv::RefCounted<TRVCCBlock> {
 public:
  Block(int32_t mode, int32_t start, int32_t duration) : mode_(mode), start_(start), duration_(duration) {}
  const char* getName() override { return "block"; }
  int32_t getMode() override { return mode_; }
  int32_t getWindow() override { return 1; }
  int32_t getStyle() override { return 6; }
  int32_t getColumn() override { return 0; }
  int32_t getRow() override { return 14; }
  int32_t getStartFrame() override { return start_; }
  int32_t getDuration() override { return duration_; }
  int32_t getAnchor() override { return 0; }
  int32_t getRowCount() override { return 1; }
  int32_t getMaxRowLength() override { return 5; }
  int32_t getRowLength(uint32_t i) override { return i == 0 ? 5 : 0; }
  const wchar_t* getRowText(uint32_t i) override { return i == 0 ? L"HELLO" : nullptr; }
  const void* getRowAttributes1(uint32_t i) override { return i == 0 ? flags_ : nullptr; }
  const void* getRowAttributes2(uint32_t i) override { return i == 0 ? flags_ : nullptr; }
  const void* getRowAttributes3(uint32_t i) override { return i == 0 ? white_ : nullptr; }
  const void* getRowAttributes4(uint32_t i) override { return i == 0 ? black_ : nullptr; }

 private:
  int32_t mode_, start_, duration_;
  uint32_t flags_[5] = {0, 0, 0, 0, 0};
  uint32_t white_[5] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  uint32_t black_[5] = {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
};

class Source final : public trv::RefCounted<TRVCaptionBlockSource> {
 public:
  const char* getName() override { return "source"; }
  int32_t reserved3() override { return 0; }
  int32_t getBlockCount() override { return 3; }
  // Hands over a new block and keeps no pointer to it, so releasing it is up to the caller.
  // Indexes 0, 1 and 2 start at frames 10, 50 and 90 for 30 frames each, which leaves ten empty
  // frames between blocks; the modulo keeps the mode lookup in range for a larger index.
  TRVStatus getBlock(TRVCCBlock** out, uint32_t index) override {
    const int32_t modes[3] = {0, 1, 2};
    *out = new Block(modes[index % 3], 10 + 40 * static_cast<int32_t>(index), 30);
    return kStatusOk;
  }
};

// Takes the record by value, so that setProperty gets the address of a modifiable copy.
void send(TRVFilter* encoder, TRVProperty record) { encoder->setProperty(&record); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t rates[4] = {24, 25, 30, 60};
  // The mask keeps the index within the four rates: a first byte of 0x07 gives 3, so 60.
  Info info(rates[data[0] & 3]);
  auto* source = new Source();
  auto* encoder = new vorlan::ccencoder::TRVCCEncoder();
  TRVProperty fileInfo = trv::makeProperty(kPropFileInfo);
  // Cast to the interface before it becomes void*, since the encoder casts the pointer straight
  // back to that type.
  fileInfo.write<void*>(4, static_cast<TRVFileInfo*>(&info));
  send(encoder, fileInfo);
  // Index 1 is accepted for both kinds: kind 0 marks a field-1 source, kind 1 adds CEA-708 service
  // 1.
  for (int32_t kind = 0; kind < 2; ++kind) {
    TRVProperty input = trv::makeProperty(kPropCaptionInput);
    input.write<int32_t>(4, kind);
    input.write<int32_t>(8, 1);
    input.write<void*>(12, static_cast<TRVCaptionBlockSource*>(source));
    send(encoder, input);
  }
  // No logger is sent, so a rating the encoder refused would be ignored silently.
  TRVProperty rating = trv::makeProperty(kPropCaptionEncoderSettings);
  rating.write<int32_t>(13, 400);
  rating.write<int32_t>(17, 1);
  rating.write<int32_t>(21, 4);
  send(encoder, rating);
  // The status is dropped because a refusal is a valid outcome; after a failed build the encoder
  // refuses each later frame too.
  captiontest::forEachFuzzedFrame(data + 1, size - 1, 400, [&](TRVSample* sample) { encoder->process(sample); });
  encoder->endOfStream(1, 0);
  // The encoder goes first, while the source and the stack-held info it was given still exist.
  encoder->release();
  source->release();
  return 0;
}
