#include <gtest/gtest.h>

#include "trv/glue/file_info_base.h"

namespace {

class SampleFileInfo final : public trv::FileInfoBase {
 public:
  SampleFileInfo() { v_.wrapper = 7; }
  const char* getName() override { return "sample file info"; }
  bool open(const wchar_t*) override {
    v_.timebase = 25;
    v_.channelsPerTrack = {1, 2};
    v_.audioStreamIds = {4, 5};
    v_.trackNames = {"one"};
    v_.channelTypes = {9};
    v_.audioType = audioLayoutOf(v_.channelsPerTrack);
    return true;
  }
};

TEST(FileInfoBase, AnswersStoredValuesAndPerTrackListsWithinTheirRange) {
  auto* info = new SampleFileInfo();
  EXPECT_EQ(info->getWrapper(), 7);
  EXPECT_EQ(info->getRateDenominator(), 1);
  ASSERT_TRUE(info->open(L"x"));
  EXPECT_EQ(info->getTcTimebase(), 25);
  EXPECT_EQ(info->getChannelsInTrack(1), 2);
  EXPECT_EQ(info->getChannelsInTrack(2), 0);
  EXPECT_EQ(info->getChannelsInTrack(-1), 0);
  EXPECT_EQ(info->getStreamId(2, 1), 5);
  EXPECT_EQ(info->getStreamId(2, 2), -1);
  EXPECT_EQ(info->getStreamId(1, 0), -1);
  EXPECT_STREQ(info->getTrackName(0), "one");
  EXPECT_EQ(info->getTrackName(1), nullptr);
  EXPECT_EQ(info->getChannelType(0), 9);
  EXPECT_EQ(info->getChannelType(1), -1);
  EXPECT_EQ(info->getAudioType(), 65539);
  EXPECT_STREQ(info->getTapeId(), "");
  TRVDPPInfo* dpp = reinterpret_cast<TRVDPPInfo*>(info);
  EXPECT_EQ(info->getDPPInfo(&dpp), kStatusUnsupportedFile);
  EXPECT_EQ(dpp, nullptr);
  EXPECT_EQ(info->getDPPInfo(nullptr), kStatusUnsupportedFile);
  EXPECT_EQ(info->getProperty(nullptr), kStatusUnsupportedProperty);
  EXPECT_EQ(info->release(), 0);
}

struct LayoutCase {
  std::vector<int32_t> channels;
  int32_t code;
};

class AudioLayout : public trv::FileInfoBase {
 public:
  static int32_t of(const std::vector<int32_t>& c) { return audioLayoutOf(c); }
};

TEST(FileInfoBase, AudioLayoutCodes) {
  const LayoutCase cases[] = {{{}, 65537}, {{2, 2}, 65537}, {{1, 1, 1}, 42}, {{6}, 65538}, {{1, 2}, 65539}, {{6, 6}, 65539}};
  for (const LayoutCase& c : cases) EXPECT_EQ(AudioLayout::of(c.channels), c.code);
}

}  // namespace
