// Caption packets that lie about their lengths, through the decoder built
// with the sanitizers: nothing is read outside a buffer, every frame passes.
#include <gtest/gtest.h>

#include "caption_packet_samples.h"
#include "cc_decoder.h"
#include "trv/glue/captions.h"
#include "trv/glue/sample.h"
#include "trv/property.h"
#include "trv/property_ids.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Blocks final : TRVCCBlockConsumer {
  int32_t count = 0;
  void onBlock(TRVCCBlock*) override { ++count; }
};

using captiontest::captionAnc;

TEST(CaptionDecoderHostile, LyingPacketsAreReadWithinTheirBuffers) {
  struct Case {
    const char* name;
    Bytes buffer;
  };
  const Case cases[] = {
      {"DC of 200 over a 12-byte packet, cc_count 31 with one triplet",
       captionAnc(12, {0x96, 0x69, 200, 0x4F, 0x43, 0x00, 0x01, 0x72, 0xFF, 0xFC, 0x94, 0x20})},
      {"ANC length past the buffer", captionAnc(255, {0x96, 0x69, 0x20, 0x4F, 0x43, 0x00, 0x01, 0x72, 0xE5, 0xFC})},
      {"time-code flag on a packet that ends in its time code",
       captionAnc(9, {0x96, 0x69, 9, 0x4F, 0xC3, 0x00, 0x01, 0x71, 0xC0})},
      {"time code and cc_data flags, the section cut after its id",
       captionAnc(13, {0x96, 0x69, 13, 0x4F, 0xC3, 0x00, 0x01, 0x71, 0xC0, 0x00, 0x00, 0x00, 0x72})},
      {"DTVCC size code 0 (127 bytes) with two triplets",
       captionAnc(15, {0x96, 0x69, 15, 0x4F, 0x43, 0x00, 0x01, 0x72, 0xE2, 0xFF, 0x00, 0x3F, 0xFE, 0x98, 0x00})},
      {"DTVCC size code 63 with one triplet, a header claiming 31 bytes",
       captionAnc(12, {0x96, 0x69, 12, 0x4F, 0x43, 0x00, 0x01, 0x72, 0xE1, 0xFF, 0x3F, 0x3F})},
      {"an ANC header alone", {trv::kAncDidCaptions, trv::kAncSdidCdp, 0, trv::kCaptionLine, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* decoder = new vorlan::ccdecoder::TRVCCDecoder();
    Blocks blocks;
    for (int32_t kind = 0; kind < 2; ++kind) {
      for (int32_t index = 0; index < (kind == 0 ? 4 : 8); ++index) {
        TRVProperty record = trv::makeProperty(kPropCaptionBlockConsumer);
        record.write<int32_t>(4, kind);
        record.write<int32_t>(8, index);
        record.write<void*>(12, static_cast<TRVCCBlockConsumer*>(&blocks));
        ASSERT_EQ(decoder->setProperty(&record), kStatusOk);
      }
    }
    for (int32_t f = 0; f < 3; ++f) {
      TRVSample* sample = captiontest::bufferSample(f, c.buffer);
      EXPECT_EQ(decoder->process(sample), kStatusOk);
      sample->release();
    }
    EXPECT_EQ(decoder->endOfStream(1, 0), kStatusOk);
    EXPECT_EQ(blocks.count, 0);
    decoder->release();
  }
}

}  // namespace
