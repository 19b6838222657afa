// Codec, quality, colour-space and container families as tables of cases.
#include <gtest/gtest.h>

#include "vorlan/tools/codec_models.h"
#include "vorlan/tools/container_models.h"

namespace {

// An id of -1 marks a name that must lead to the catch-all entry.
struct NameCase {
  const char* name;
  int32_t id;
};

TEST(CodecModels, CodecByNameAndCode) {
  // The last three rows show that the lookup is exact: other case, an empty name and a trailing
  // blank all miss.
  const NameCase rows[] = {{"ProRes", 0},       {"XDCAM", 1},   {"DNxHD", 2}, {"DNxHR", 3}, {"Uncompressed", 4},
                           {"AVCIntra", 6},     {"XAVC", 7},    {"J2K", 9},   {"IMX", 10},  {"Cineform", 11},
                           {"H264", 13},        {"prores", -1}, {"", -1},     {"ProRes ", -1}};
  for (const NameCase& row : rows) {
    const auto codec = Orn::codecFromName(row.name);
    // Even a miss has to return an object. ASSERT stops the test here, since the next line would
    // otherwise dereference a null pointer.
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->getId(), row.id) << row.name;
    const auto again = Orn::createCodec(row.id);
    EXPECT_EQ(again->getId(), row.id);
    EXPECT_EQ(again->getName(), row.id < 0 ? "Unknown" : row.name);
    EXPECT_FALSE(codec->isSpecial());
  }
  // 5, 8 and 12 are gaps between the codes listed above, so this also guards against a lookup that
  // treats the code as a plain position.
  for (const int32_t absent : {5, 8, 12, 14, 15, 16, 17, -1}) {
    EXPECT_EQ(Orn::createCodec(absent)->getId(), -1) << absent;
    EXPECT_EQ(Orn::createCodec(absent)->getName(), "Unknown");
  }
}

TEST(CodecModels, QualityByNameAndCode) {
  // A sample of names, with "DNX 350x" as one that must not be found although its neighbours "DNX
  // 250x" and "DNX 440x" are. The loop below covers the codes that are missing here.
  const NameCase rows[] = {
      {"Proxy", 0},           {"Normal", 1},           {"LT", 2},
      {"HQ", 3},              {"4444", 4},             {"XQ", 5},
      {"Low", 6},             {"Medium", 7},           {"Film Scan 1", 8},
      {"Film Scan 2", 9},     {"Keying", 10},          {"DNX 36", 100},
      {"DNX 145", 108},       {"DNX 440", 115},        {"DNX 90x", 116},
      {"DNX 250x", 121},      {"DNX 350x", -1},        {"DNX 440x", 123},
      {"DNX 444", 124},       {"LB", 200},             {"SQ", 201},
      {"HQX", 203},           {"444", 204},            {"Uncompressed", 300},
      {"CLASS 50", 400},      {"CLASS 100", 401},      {"XDCAM HD 50", 500},
      {"XDCAM EX 35", 502},   {"XDCAM EX 1440", 503},  {"CLASS 300 CBG", 600},
      {"CLASS 480 VBR", 603}, {"J2K Lossless", 700},   {"J2K CBR", 701},
      {"J2K CBR 500 MBPS", 706}, {"IMX30", 800},       {"IMX50", 802},
      {"hq", -1},             {"", -1},
  };
  for (const NameCase& row : rows) EXPECT_EQ(Orn::qualityFromName(row.name)->getId(), row.id) << row.name;

  // Every code from 0 to 999 either is a member that its own name finds
  // (save the second "HQ") or is the catch-all.
  int members = 0;
  for (int32_t code = 0; code < 1000; ++code) {
    const auto quality = Orn::createQuality(code);
    if (quality->getId() == -1) continue;
    ++members;
    EXPECT_EQ(quality->getId(), code);
    // Codes 3 and 202 share the name "HQ", and the name lookup returns 3, so a trip from code to
    // name and back loses 202.
    EXPECT_EQ(Orn::qualityFromName(quality->getName())->getId(), code == 202 ? 3 : code);
  }
  // The loop skips codes that give the catch-all, so it would pass even if createQuality found
  // nothing. The exact count closes that gap, and it has to change whenever a quality is added or
  // removed.
  EXPECT_EQ(members, 60);
  EXPECT_EQ(Orn::createQuality(202)->getName(), "HQ");
  EXPECT_EQ(Orn::createQuality(122)->getName(), "Unknown");
  EXPECT_EQ(Orn::createQuality(501)->getId(), -1);
  EXPECT_EQ(Orn::createQuality(-1)->getName(), "Unknown");
}

// Unlike codecs and qualities, an unknown colour space comes back as a null pointer, so callers
// must check before using it. The codes do not follow bit depth: "YUV12" is 1 and "YUV10" is 2.
TEST(CodecModels, ColorSpaceByName) {
  const NameCase rows[] = {{"YUV8", 0}, {"YUV12", 1}, {"YUV10", 2}, {"RGB10", 3}, {"RGB12", 4}};
  for (const NameCase& row : rows) {
    const auto space = Orn::colorSpaceFromName(row.name);
    ASSERT_NE(space, nullptr) << row.name;
    EXPECT_EQ(space->getId(), row.id);
    EXPECT_EQ(space->getName(), row.name);
  }
  for (const char* unknown : {"YUV8 ", "yuv8", "", "RGB16"}) EXPECT_EQ(Orn::colorSpaceFromName(unknown), nullptr);
}

TEST(ContainerModels, WrapperByNameAndCode) {
  struct Row {
    const char* name;
    int32_t id;
    const char* second;
    const char* extension;
    // False for the four wrappers whose ids are absent from kNameWalk: they can be made by id, but
    // their own names lead to -1. A wrapper added to the table alone needs false here, and one
    // added to the walk as well needs true.
    bool byName;  // reachable through its display name
  };
  const Row rows[] = {
      {"MOV", 0, "MOV", "mov", true},
      {"MP4", 1, "No", "mp4", true},
      {"op1A MXF", 2, "op1A MXF", "mxf", true},
      {"DPP op1A MXF", 3, "DPP op1A MXF", "mxf", true},
      {"opAtom MXF", 4, "opAtom MXF", "", true},
      {"DPX", 15, "No", "", false},
      {"TIFF", 19, "No", "", false},
      {"MOV+WAV", 20, "WAV", "", true},
      {"MOV AIFF", 21, "MOV AIFF", "", true},
      {"AS02 MXF", 22, "AS02 MXF", "mxf", false},
      {"IMF MXF", 23, "IMF MXF", "mxf", false},
  };
  for (const Row& row : rows) {
    const auto made = Orn::Lib::createWrapper(row.id);
    EXPECT_EQ(made->getId(), row.id);
    EXPECT_EQ(made->getName(), row.name);
    EXPECT_EQ(made->getSecondLabel(), row.second);
    EXPECT_EQ(made->getExtension(), row.extension);
    EXPECT_EQ(Orn::Lib::wrapperFromName(row.name)->getId(), row.byName ? row.id : -1) << row.name;
  }
  // 5, 8, 14, 16 and 18 fall between ids in use, and 24 lies just past the highest one.
  for (const int32_t id : {5, 8, 14, 16, 18, 24, -1}) EXPECT_EQ(Orn::Lib::createWrapper(id)->getId(), -1) << id;
  // "mov" is the extension of the "MOV" row, not its display name, so it must miss. The catch-all
  // fills its label and extension with "Unknown" too, not with empty text.
  const auto unknown = Orn::Lib::wrapperFromName("mov");
  EXPECT_EQ(unknown->getId(), -1);
  EXPECT_EQ(unknown->getName(), "Unknown");
  EXPECT_EQ(unknown->getSecondLabel(), "Unknown");
  EXPECT_EQ(unknown->getExtension(), "Unknown");
}

TEST(ContainerModels, AudioLayouts) {
  struct Row {
    const char* name;
    int32_t layout;
    int32_t channels;
  };
  // The codes are written as plain numbers, so a changed constant fails the test instead of
  // passing unnoticed. "5:1" is spelt with a colon, and "5.1" misses. Its count of 0 comes from
  // its row, while the 0 for code -1 comes from finding no row.
  const Row rows[] = {{"mono", 42, 1},       {"stereo", 65537, 2}, {"discrete", 65536, 1}, {"5:1", 65539, 0},
                      {"5.1", -1, 0},        {"Stereo", -1, 0},    {"", -1, 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(audioTrackTypeFromName(row.name), row.layout) << row.name;
    EXPECT_EQ(audioChannelsPerTrack(row.layout), row.channels) << row.name;
  }
}

}  // namespace
