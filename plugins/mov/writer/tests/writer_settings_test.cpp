// The writer's reading of the chain's property records.
#include <gtest/gtest.h>

#include "trv/property_payloads.h"
#include "writer_settings.h"

namespace {

namespace prop = trv::prop;
using vorlan::movwriter::WriterSettings;


// Property records are fed one at a time into a fresh WriterSettings, and the tests check what it
// stores or works out from them. Records add up: a later one refines or replaces what earlier ones
// set, and derived answers such as the expected frame count or the chunking follow the records
// taken so far. Here a rate of 25 alone gives 8 x 3,600 x 25 = 720,000 frames, until a frame count
// replaces the estimate.
TEST(WriterSettings, ExpectedFramesFallBackToEightHoursOfTimeCode) {
  WriterSettings s;
  s.take(trv::makeProperty(prop::Timecode{.timecodeRate = 25}));
  EXPECT_EQ(s.expectedFrames(), 720000u);
  s.take(trv::makeProperty(prop::FrameCount{.value = 250}));
  EXPECT_EQ(s.expectedFrames(), 250u);
}

TEST(WriterSettings, MasteringPresetsAndTheirClearing) {
  WriterSettings s;
  s.take(trv::makeProperty(prop::MasteringDisplay{.preset = 4, .maxLuminance = 10000000, .minLuminance = 50}));
  EXPECT_EQ(s.masteringPresent, 1);
  const uint16_t p3[8] = {13250, 34500, 7500, 3000, 34000, 16000, 15700, 17550};
  EXPECT_TRUE(std::equal(p3, p3 + 8, s.displayPrimaries));
  EXPECT_EQ(s.maxLuminance, 10000000u);
  // A negative preset only takes the presence flag away. The luminance in the same record is
  // ignored, so the earlier 10,000,000 stays.
  s.take(trv::makeProperty(prop::MasteringDisplay{.preset = -1, .maxLuminance = 1}));
  EXPECT_EQ(s.masteringPresent, 0);
  EXPECT_EQ(s.maxLuminance, 10000000u);
}

TEST(WriterSettings, AudioLanguageNameAndColour) {
  WriterSettings s;
  s.take(trv::makeProperty(prop::AudioTrack{.channels = 2, .bitsPerSample = 24}));
  s.take(trv::makeProperty(prop::AudioLanguage{.track = 0, .language = "eng", .packed = 1}));
  s.take(trv::makeProperty(prop::AudioLanguage{.track = 3, .language = "fra", .packed = 1}));  // no such track
  s.take(trv::makeProperty(prop::AudioTrackName{.track = 0, .name = "Main"}));
  ASSERT_EQ(s.audio.size(), 1u);
  // Three letters packed in five bits each, with a as 1: e, n, g are 5, 14, 7, and 5 x 1,024 + 14
  // x 32 + 7 = 5,575, or 0x15C7.
  EXPECT_EQ(s.audio[0].language, 0x15C7);
  EXPECT_EQ(s.audio[0].name, "Main");
  // The record's codes are translated, not stored as they come: primaries 4 and transfer 3 both
  // end up as 1.
  s.take(trv::makeProperty(prop::ColorDescription{.present = 1, .primaries = 4, .transfer = 3, .matrix = 6}));
  EXPECT_EQ(s.primaries, 1u);
  EXPECT_EQ(s.transfer, 1u);
  EXPECT_EQ(s.matrix, 0u);  // "not given": the entry falls back to the frame-size triple
  s.take(trv::makeProperty(prop::WriterKind{.value = 1}));
  EXPECT_EQ(s.quickTime, 0);
}

TEST(WriterSettings, FixedChunksForConstantBitRateH264OfThisSystem) {
  WriterSettings s;
  s.take(trv::makeProperty(prop::FrameRate{.numerator = 25, .denominator = 1}));
  s.take(trv::makeProperty(prop::BitRate{.value = 50000}));
  s.take(trv::makeProperty(prop::GopLength{.value = 12}));
  s.take(trv::makeProperty(prop::CodecQuality{.constantBitRate = 1}));
  EXPECT_EQ(s.avcChunking().samplesPerChunk, 5);
  // The four records before this one still give chunks of 5; this one switches to 72 samples, six
  // GOPs of 12. At 50,000 kbit/s and 25 frames a second a picture averages 250,000 bytes, and the
  // fixed size of 375,000 is one and a half times that.
  s.take(trv::makeProperty(prop::Byte<kPropWrittenBySelf>{.value = 1}));
  EXPECT_EQ(s.avcChunking().samplesPerChunk, 72);
  EXPECT_EQ(s.avcChunking().sampleSize, 375000u);
}

}  // namespace
