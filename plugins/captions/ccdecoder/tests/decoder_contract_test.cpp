// The decoder as a filter of a chain: the records it takes
// and passes on, the caption line it answers, its consumers and the end
// of the stream.
#include <gtest/gtest.h>

#include "decoder_testing.h"
#include "trv/property_ids.h"

namespace decodertest {
namespace {

TEST(CaptionDecoderContract, IsNamed) {
  TRVFilter* decoder = makeDecoder();
  EXPECT_STREQ(decoder->getName(), "marloway closed captions decoder filter");
  EXPECT_EQ(decoder->release(), 0);
}

int64_t askLine(TRVFilter* decoder, TRVStatus* status) {
  TRVProperty record = trv::makeProperty(kPropCaptionChannel);
  record.write<int64_t>(4, 77);
  *status = decoder->getProperty(&record);
  return record.read<int64_t>(4);
}

TEST(CaptionDecoderContract, AnswersTheCaptionLineOnceSearched) {
  TRVFilter* decoder = makeDecoder();
  TRVStatus status = 0;
  EXPECT_EQ(askLine(decoder, &status), 0);
  EXPECT_EQ(status, kStatusNoData);
  // No data part, or a buffer too short for a packet header: still unknown.
  for (const Bytes& anc : {Bytes{}, Bytes{0x61, 0x01, 0x00, 0x0C, 0x00}}) {
    TRVSample* sample = ancSample(0, anc);
    EXPECT_EQ(decoder->process(sample), kStatusOk);
    sample->release();
    EXPECT_EQ(askLine(decoder, &status), 0);
    EXPECT_EQ(status, kStatusNoData);
  }
  // Only another packet (line 12): its line is recorded.
  TRVSample* other = ancSample(1, {0x41, 0x05, 0x00, 0x0C, 0x02, 0x00, 0x00});
  decoder->process(other);
  other->release();
  EXPECT_EQ(askLine(decoder, &status), 12);
  EXPECT_EQ(status, kStatusOk);
  TRVSample* captions = pairSample(2, 0x8080);
  decoder->process(captions);
  captions->release();
  EXPECT_EQ(askLine(decoder, &status), 9);
  decoder->release();
}

TEST(CaptionDecoderContract, PassesEveryRecordSampleAndEndOn) {
  TRVFilter* decoder = makeDecoder();
  auto* next = new NextFilter();
  EXPECT_EQ(decoder->append(next), kStatusOk);
  next->answer = 17;
  EXPECT_EQ(decoder->setProperty(nullptr), kStatusWrongPointer);
  BlockRecorder blocks;
  for (int32_t id : {999, static_cast<int32_t>(kPropCaptionBlockConsumer)}) {
    TRVProperty record = trv::makeProperty(id);
    record.write<void*>(12, &blocks);
    EXPECT_EQ(decoder->setProperty(&record), 17) << id;
  }
  TRVProperty asked = trv::makeProperty(kPropFileInfo);
  EXPECT_EQ(decoder->getProperty(&asked), 17);
  TRVSample* sample = pairSample(0, 0x8080);
  EXPECT_EQ(decoder->process(sample), 17);
  sample->release();
  EXPECT_EQ(decoder->endOfStream(1, 6), 17);
  EXPECT_EQ(next->properties, (std::vector<int32_t>{999, kPropCaptionBlockConsumer}));
  EXPECT_EQ(next->asked, (std::vector<int32_t>{kPropFileInfo}));
  EXPECT_EQ(next->processed, 1);
  EXPECT_EQ(next->endFlag, 1);
  EXPECT_EQ(next->endStatus, 6);
  decoder->release();
  next->release();
}

// RCL, a preamble at row 15, text, EOC: a pop-on caption per channel.
std::vector<uint16_t> popOn(uint16_t channelBits, const std::string& text) {
  return caption({static_cast<uint16_t>(0x1420 | channelBits << 8), static_cast<uint16_t>(0x1470 | channelBits << 8)},
                 text);
}

TEST(CaptionDecoderContract, PopOnBlocksOfEveryChannelToEachConsumerAttached) {
  TRVFilter* decoder = makeDecoder();
  BlockRecorder channel[4], twice;
  for (int32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(attach(decoder, kPropCaptionBlockConsumer, 0, ch, &channel[ch]), 0);
  attach(decoder, kPropCaptionBlockConsumer, 0, 0, &twice);
  attach(decoder, kPropCaptionBlockConsumer, 0, 0, &twice);
  // Out of range: ignored.
  attach(decoder, kPropCaptionBlockConsumer, 0, 4, &twice);
  attach(decoder, kPropCaptionBlockConsumer, 2, 0, &twice);
  // Field 1: CC1 (channel bit clear) and CC2 (0x1C codes); field 2: CC3
  // with the 0x15 miscellaneous codes folded, CC4.
  auto one = popOn(0x00, "CC ONE"), two = popOn(0x08, "CC TWO");
  auto three = caption({0x1520, 0x1470}, "CC THREE"), four = caption({0x1D20, 0x1C70}, "CC FOUR");
  const auto eoc = [](uint16_t code) { return caption({code}); };
  for (auto [list, end] : {std::pair{&one, eoc(0x142F)}, std::pair{&two, eoc(0x1C2F)}, std::pair{&three, eoc(0x152F)},
                           std::pair{&four, eoc(0x1D2F)}}) {
    list->insert(list->end(), end.begin(), end.end());
  }
  one.insert(one.end(), two.begin(), two.end());
  three.insert(three.end(), four.begin(), four.end());
  // Shown until the erase at frame 60 on both fields.
  std::vector<uint16_t> f1 = one, f2 = three;
  f1.resize(60, 0x8080);
  f2.resize(60, 0x8080);
  for (auto* list : {&f1, &f2}) list->insert(list->end(), {pair(0x142C), pair(0x142C), pair(0x1C2C), pair(0x1C2C)});
  f2[60] = f2[61] = pair(0x152C);
  f2[62] = f2[63] = pair(0x1D2C);
  feedPairs(decoder, f1, f2, 80);
  const char* texts[] = {"CC ONE", "CC TWO", "CC THREE", "CC FOUR"};
  for (int32_t ch = 0; ch < 4; ++ch) {
    ASSERT_EQ(channel[ch].blocks.size(), 1u) << ch;
    const SeenBlock& b = channel[ch].blocks[0];
    EXPECT_EQ(b.text(), texts[ch]);
    EXPECT_EQ(b.style, 0);
    EXPECT_EQ(b.window, -1);
    EXPECT_EQ(b.row, 14);
    EXPECT_EQ(b.start + b.duration, ch % 2 == 0 ? 60 : 62) << ch;
  }
  EXPECT_EQ(channel[0].blocks[0].start, static_cast<int32_t>(caption({0x1420, 0x1470}, "CC ONE").size()));
  ASSERT_EQ(twice.blocks.size(), 2u);
  EXPECT_EQ(twice.blocks[1].text(), "CC ONE");
  decoder->release();
}

TEST(CaptionDecoderContract, EndOfStreamGivesWhatIsOnScreen) {
  TRVFilter* decoder = makeDecoder();
  auto* next = new NextFilter();
  decoder->append(next);
  BlockRecorder blocks;
  attach(decoder, kPropCaptionBlockConsumer, 0, 0, &blocks);
  std::vector<uint16_t> f1 = caption({0x1420, 0x1470}, "STILL HERE");
  const auto eoc = caption({0x142F});
  f1.insert(f1.end(), eoc.begin(), eoc.end());
  const auto shownAt = static_cast<int32_t>(f1.size()) - 2;  // the first of the two
  feedPairs(decoder, f1, {}, 40);
  EXPECT_TRUE(blocks.blocks.empty());
  EXPECT_EQ(decoder->endOfStream(1, 0), kStatusOk);
  ASSERT_EQ(blocks.blocks.size(), 1u);
  EXPECT_EQ(blocks.blocks[0].text(), "STILL HERE");
  EXPECT_EQ(blocks.blocks[0].start, shownAt);
  EXPECT_EQ(blocks.blocks[0].start + blocks.blocks[0].duration, 39);
  EXPECT_EQ(next->endFlag, 1);
  decoder->release();
  next->release();
}

// An XDS program rating on field 2: start (class, type 5), the two rating
// bytes, end with the checksum.
std::vector<uint16_t> ratingPackets(uint8_t xdsClass, uint8_t c, uint8_t g) {
  const uint8_t sum = static_cast<uint8_t>(xdsClass + 0x05 + c + g + 0x0F);
  const uint8_t checksum = static_cast<uint8_t>((128 - (sum & 0x7F)) & 0x7F);
  return {pair(static_cast<uint16_t>(xdsClass << 8 | 0x05)), pair(static_cast<uint16_t>(c << 8 | g)),
          pair(static_cast<uint16_t>(0x0F << 8 | checksum))};
}

TEST(CaptionDecoderContract, ARatingChangeTellsTheNextFilterOnce) {
  TRVFilter* decoder = makeDecoder();
  auto* next = new NextFilter();
  decoder->append(next);
  RatingRecorder ratings;
  TextRecorder xml;
  attach(decoder, kPropXdsConsumer, &ratings);
  attach(decoder, kPropXdsXmlConsumer, &xml);
  next->properties.clear();
  // TV-14 with V, the same again, a future TV-MA, then TV-PG.
  std::vector<uint16_t> f2;
  for (const auto& packet : {ratingPackets(0x01, 0x48, 0x65), ratingPackets(0x01, 0x48, 0x65),
                             ratingPackets(0x03, 0x48, 0x46), ratingPackets(0x01, 0x48, 0x44)}) {
    f2.insert(f2.end(), packet.begin(), packet.end());
  }
  feedPairs(decoder, {}, f2, 20);
  EXPECT_EQ(next->properties, (std::vector<int32_t>{kPropCaptionStatus, kPropCaptionStatus}));
  ASSERT_EQ(ratings.ratings.size(), 3u);
  EXPECT_EQ(ratings.ratings[0].first.system, 1);
  EXPECT_EQ(ratings.ratings[0].first.rating, 5);
  EXPECT_EQ(ratings.ratings[0].first.flags, 2);
  EXPECT_TRUE(ratings.ratings[1].second);
  EXPECT_EQ(ratings.ratings[1].first.rating, 6);
  EXPECT_EQ(ratings.ratings[2].first.rating, 4);
  ASSERT_EQ(xml.texts.size(), 20u);
  EXPECT_NE(xml.texts.back().second.find(L"TPG: TV-PG"), std::wstring::npos);
  decoder->release();
  next->release();
}

}  // namespace
}  // namespace decodertest
