// Caption packets that lie about their lengths through the encoder's
// rewrite, built with the sanitizers: nothing is read or written outside
// the buffer, and a packet too short for its sections passes unchanged.
#include <gtest/gtest.h>

#include <cstring>

#include "caption_packet_samples.h"
#include "cc_encoder.h"
#include "encoder_testing.h"
#include "trv/glue/captions.h"
#include "trv/glue/file_info_base.h"
#include "trv/glue/sample.h"
#include "trv/property.h"
#include "trv/property_ids.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file of 100 frames at 29.97. The tests keep it on the stack and release the encoder before it
// goes out of scope.
class Info final : public trv::FileInfoBase {
 public:
  Info() {
    v_.rateNumerator = 30000;
    v_.rateDenominator = 1001;
    v_.duration = 100;
  }
  const char* getName() override { return "info"; }
  bool open(const wchar_t*) override { return true; }
};

// The last filter of the chain: it copies the first buffer of each sample that reaches it, so the
// bytes can be compared after the sample is released. It reads the data part without a check, so
// the samples sent through it need one.
struct Kept final : trv::RefCounted<TRVFilter> {
  std::vector<Bytes> anc;
  const char* getName() override { return "kept"; }
  TRVStatus setProperty(TRVProperty*) override { return 0; }
  TRVStatus getProperty(TRVProperty*) override { return 0; }
  TRVStatus append(TRVFilter*) override { return 0; }
  TRVStatus process(TRVSample* sample) override {
    TRVDataSample* data = sample->getData();
    const auto* b = static_cast<const uint8_t*>(data->getBuffer(0));
    anc.emplace_back(b, b + data->getSize(0));
    return 0;
  }
  TRVStatus endOfStream(int32_t, int32_t) override { return 0; }
};

using captiontest::captionAnc;

// Each packet claims more than it holds, and process must still return OK and hand it on, since a
// damaged caption packet in the source is no reason to stop the job.
TEST(CaptionEncoderHostile, LyingPacketsPassUnchanged) {
  struct Case {
    const char* name;
    Bytes buffer;
  };
  // In the first case 0xFF gives a count of 31, which is 93 bytes of triplets in a packet of 15.
  // In the second the length says 200 where 19 bytes follow. The third sets the time-code flag but
  // ends 2 bytes into that section, and the fourth ends before the count byte.
  const Case cases[] = {
      {"cc_count 31 beyond the DC",
       captionAnc(15, {0x96, 0x69, 15, 0x4F, 0x43, 0x00, 0x01, 0x72, 0xFF, 0xFC, 0x80, 0x80, 0x74, 0x00, 0x01})},
      {"DC beyond the buffer", captionAnc(200, {0x96, 0x69, 200, 0x4F, 0x43, 0x00, 0x01, 0x72, 0xE2, 0xFC, 0x80, 0x80,
                                         0xFD, 0x80, 0x80, 0x74, 0x00, 0x01, 0x00})},
      {"a time-code flag on a short packet", captionAnc(9, {0x96, 0x69, 9, 0x4F, 0xC3, 0x00, 0x01, 0x71, 0x10})},
      {"a cc_data section cut after its id", captionAnc(8, {0x96, 0x69, 8, 0x4F, 0x43, 0x00, 0x01, 0x72})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* encoder = new vorlan::ccencoder::TRVCCEncoder();
    auto* kept = new Kept();
    encoder->append(kept);
    Info info;
    TRVProperty record = trv::makeProperty(kPropFileInfo);
    // The pointer is converted to the interface before it turns into void*, because the receiver
    // can only read it back as that type and a base may lie at another address than the object.
    record.write<void*>(4, static_cast<TRVFileInfo*>(&info));
    encoder->setProperty(&record);
    TRVSample* sample = captiontest::bufferSample(0, c.buffer);
    EXPECT_EQ(encoder->process(sample), kStatusOk);
    sample->release();
    ASSERT_EQ(kept->anc.size(), 1u);
    // Unchanged, but for a packet without a cc_data section: its checksum.
    const Bytes& out = kept->anc[0];
    ASSERT_EQ(out.size(), c.buffer.size());
    // The last byte is left out because the checksum may be written anew; the size check before it
    // shows that nothing was added or cut.
    EXPECT_EQ(Bytes(out.begin(), out.end() - 1), Bytes(c.buffer.begin(), c.buffer.end() - 1));
    encoder->release();
    kept->release();
  }
}

}  // namespace

namespace encodertest {
namespace {

// These blocks come from a caption source, not from the file's packets, and here the encoder
// refuses instead of passing things on: a caption that cannot be shown as asked fails the job.
TEST(CaptionEncoderHostile, BlocksNoWindowCanShowFailTheBuild) {
  std::vector<std::wstring> sixteen(16, L"ROW");
  auto* nullText = new TestBlock(0, 10, 20, {L"TEXT"});
  nullText->nullTexts = true;
  // Several values lie just past a limit: 43 characters and column 42 against 42 columns numbered
  // from 0, anchor point 9 against 0 to 8, and 33 characters against the roll-up window's 32. A
  // start of -4 lies before the first frame.
  std::vector<TestBlock*> cases = {new TestBlock(0, 10, 20, sixteen), new TestBlock(0, 10, 20, {std::wstring(43, L'X')}),
                                   new TestBlock(0, 10, 20, {L"NINE"}, 9), new TestBlock(1, 10, -3, {L"BACK"}),
                                   new TestBlock(0, -4, 20, {L"EARLY"}), nullText,
                                   new TestBlock(2, 10, 0, {L"COLUMN"}, 0, 42, 0),
                                   // The roll-up window holds 4 rows of 32 columns at most.
                                   new TestBlock(5, 10, 0, {L"FIVE ROWS"}, 6, 0, 14, 3),
                                   new TestBlock(2, 10, 20, {std::wstring(33, L'X')}, 6, 0, 14, 3)};
  for (TestBlock* block : cases) {
    auto* encoder = new vorlan::ccencoder::TRVCCEncoder();
    // The global qualifier reaches the helpers of the unnamed namespace above from inside
    // encodertest.
    auto* kept = new ::Kept();
    encoder->append(kept);
    ::Info info;
    sendFileInfo(encoder, &info);
    auto* source = new BlockSource({block});
    sendInput(encoder, 1, 1, source);
    // Both calls must fail, so a failed build is neither forgotten nor taken for an empty one on
    // the next frame.
    for (int32_t f = 0; f < 2; ++f) {
      TRVSample* sample = frameSample(f, 4, {0x80, 0x80, 0x80, 0x80});
      EXPECT_EQ(encoder->process(sample), kStatusEncodeFailed);
      sample->release();
    }
    EXPECT_TRUE(kept->anc.empty());
    encoder->release();
    kept->release();
    source->release();
  }
}

}  // namespace
}  // namespace encodertest
