// The two readers of the audio settings file: what each sets on a job, in
// order, and the text of each failure.
#include "audio_settings_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using namespace vorlan::tools;

// Writes each setter call down as one line of text, so a test can compare order and arguments
// together. A track line holds track, channel count, labels, byte order, bits and the last
// argument.
struct Recorder {
  std::vector<std::string> calls;
  // The setters keep a pointer to this recorder, so it must stay alive and in place while they are
  // used. Nothing here empties calls, hence a new recorder for each run.
  AudioJobSetters setters() {
    return {[this](int32_t t, int32_t n, const int32_t* labels, int32_t order, int32_t bits, int32_t last) {
              std::ostringstream line;
              line << "track " << t << " " << n << " ";
              for (int32_t i = 0; i < n; ++i) line << (i ? "," : "") << labels[i];
              line << " " << order << " " << bits << " " << last;
              calls.push_back(line.str());
            },
            [this](int32_t output, int32_t source) {
              calls.push_back("route " + std::to_string(output) + " " + std::to_string(source));
            }};
  }
};

// failure is empty when the reader succeeds. calls may be filled even beside a failure, because
// what was set before it stays set.
struct Case {
  const char* name;
  std::string text;
  int32_t sourceChannels;
  std::optional<std::string> failure;
  std::vector<std::string> calls;
};

// Numbers in "routed" count from one. In the routing case 2 and 1 become sources 1 and 0, the
// empty element uses up no output, and the rest is dropped once the source's two channels are
// reached. The two-channel track fills the source, so the one-channel track after it is not set.
TEST(TrimAudioSettings, RoutesThenTracksAndTheFailureTexts) {
  // The last number of a track line is 0 for "Uncompressed PCM" and 1 for the other codecs used
  // here. A track whose channelCount is 0 is set with one channel.
  const Case cases[] = {
      {"no audio", R"({"x": 1})", 2, std::nullopt, {}},
      {"no routing", R"({"audio": {"tracks": [{"channelCount": 2}]}})", 2, std::nullopt, {}},
      {"no channels", R"({"audio": {"audioRouting": {}}})", 2, std::nullopt, {}},
      {"routes stop at the source's channels",
       R"({"audio": {"endianness": "Little", "audioCodec": "Uncompressed PCM", "labels": [3, 4],
          "tracks": [{"channelCount": 2}, {"channelCount": 1}],
          "audioRouting": {"channels": [{"routed": 2}, {}, {"routed": 1}, {"routed": 1}, {"routed": 1}]}}})",
       2, std::nullopt, {"route 0 1", "route 1 0", "track 0 2 3,4 0 24 0"}},
      {"lower-case little is big-endian, other codecs are kind 1",
       R"({"audio": {"endianness": "little", "audioCodec": "AAC", "labels": [5],
          "tracks": [{"channelCount": 0}], "audioRouting": {"channels": [{"routed": 1}]}}})",
       1, std::nullopt, {"route 0 0", "track 0 1 5 1 24 1"}},
      {"a source without audio still gets one route; out of range is silence",
       R"({"audio": {"endianness": "Little", "audioCodec": "x", "labels": [],
          "audioRouting": {"channels": [{"routed": 3}, {"routed": 1}]}}})",
       0, std::nullopt, {"route 0 64"}},
      {"missing endianness after the routes", R"({"audio": {"audioRouting": {"channels": [{"routed": 1}]}}})", 2,
       "Invalid access", {"route 0 0"}},
      {"not JSON", "{", 2, "JSON Exception", {}},
      {"empty file", "", 2, "JSON Exception", {}},
      {"audio not an object", R"({"audio": 3})", 2, "Null pointer", {}},
      {"element not an object", R"({"audio": {"audioRouting": {"channels": [3]}}})", 2, "Bad cast exception", {}},
      {"routed not a number", R"({"audio": {"audioRouting": {"channels": [{"routed": "x"}]}}})", 2, "Syntax error",
       {}},
      {"label out of range",
       R"({"audio": {"endianness": "Little", "audioCodec": "x", "labels": ["99999999999"],
          "audioRouting": {"channels": []}}})",
       2, "stoi argument out of range", {}},
      {"null label",
       R"({"audio": {"endianness": "Little", "audioCodec": "x", "labels": [null], "audioRouting": {"channels": []}}})",
       2, "Invalid access", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder job;
    // The source is given 16 bits while the expected tracks say 24, so the trim reader is seen not
    // to take the sample size from it. Failures come back as text instead of being thrown.
    EXPECT_EQ(applyTrimAudioSettings(job.setters(), c.text, SourceAudio{c.sourceChannels, 0, 16}), c.failure);
    EXPECT_EQ(job.calls, c.calls);
  }
}

// The trim refuses a file only when it asks for tracks and the source can
// fill none of them.
TEST(TrimAudioSettings, TracksNoneOfWhichFitTheSource) {
  // Stops just before the value of "tracks"; the loop adds that value and the closing "}}".
  const std::string head = R"({"audio": {"endianness": "Little", "audioCodec": "x", "labels": [],
    "audioRouting": {"channels": [{"routed": 1}]}, "tracks": )";
  const struct {
    const char* name;
    std::string tracks;
    int32_t sourceChannels;
    bool fitNone;
  } cases[] = {
      {"one track wider than the source", R"([{"channelCount": 3}])", 2, true},
      {"a source without sound: nothing to lose", R"([{"channelCount": 1}])", 0, false},
      {"the first fits, the second not", R"([{"channelCount": 2}, {"channelCount": 1}])", 2, false},
      {"every track fits", R"([{"channelCount": 1}, {"channelCount": 1}])", 2, false},
      {"no track with channels", R"([{}])", 2, false},
      {"no tracks", "[]", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimAudioSettingsFitNoTrack(head + c.tracks + "}}", SourceAudio{c.sourceChannels, 0, 16}), c.fitNone);
  }
  // Text that cannot be parsed is not refused here; applyTrimAudioSettings is the one that reports
  // it.
  EXPECT_FALSE(trimAudioSettingsFitNoTrack("not JSON", SourceAudio{2, 0, 16}));
}

// The rewrap refuses a file only when it asks for tracks and the source can
// fill none of them; a "mixed5.1" file is not held to the source's channels.
TEST(RewrapAudioSettings, TracksNoneOfWhichFitTheSource) {
  const std::string head = R"({"audio": {"channelCount": 2, "labels": [1, 2, 3, 4],
    "audioRouting": {"channels": [{"routed": 1}]}, "tracks": )";
  // The first and third rows differ only in the mixed flag: four channels asked of a source with
  // two are refused without it and accepted with it.
  const struct {
    const char* name;
    std::string tracks;
    int32_t sourceChannels;
    bool mixed;
    bool fitNone;
  } cases[] = {
      {"one track wider than the source", R"([{"channelCount": 4}])", 2, false, true},
      {"a source without sound: nothing to lose", R"([{"channelCount": 1}])", 0, false, false},
      {"mixed5.1 is not held to the source", R"([{"channelCount": 4}])", 2, true, false},
      {"the first fits, the second not", R"([{"channelCount": 2}, {"channelCount": 2}])", 2, false, false},
      {"no track with channels", R"([{}])", 2, false, false},
      {"no tracks", "[]", 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewrapAudioSettingsFitNoTrack(head + c.tracks + "}}", c.mixed, SourceAudio{c.sourceChannels, 0, 16}),
              c.fitNone);
  }
  EXPECT_FALSE(rewrapAudioSettingsFitNoTrack("not JSON", false, SourceAudio{2, 0, 16}));
}

// The rewrap reader sets tracks before routes, the reverse of the trim reader, and takes byte
// order and bits from the source, here 1 and 16.
TEST(RewrapAudioSettings, TracksThenRoutesWithTheSourceFormat) {
  const std::string fourOutputs =
      R"({"audio": {"channelCount": 4, "labels": [1, 2, 3, 4], "tracks": [{"channelCount": 2}, {"channelCount": 2}],
          "audioRouting": {"channels": [{"routed": 2}, {"routed": 1}, {"routed": 1}, {"routed": 2}]}}})";
  Recorder plain, mixed;
  EXPECT_EQ(applyRewrapAudioSettings(plain.setters(), fourOutputs, false, SourceAudio{2, 1, 16}), std::nullopt);
  // The first track fills the two source channels, so the second is left out. Outputs 2 and 3
  // still get a route, to 64, although the file names source channels for them.
  EXPECT_EQ(plain.calls, (std::vector<std::string>{"track 0 2 1,2 1 16 -1", "route 0 1", "route 1 0", "route 2 64",
                                                   "route 3 64"}));
  EXPECT_EQ(applyRewrapAudioSettings(mixed.setters(), fourOutputs, true, SourceAudio{2, 1, 16}), std::nullopt);
  // For a mixed file the second track is set as well, and its labels go on where the first track's
  // ended, with 3 and 4.
  EXPECT_EQ(mixed.calls[1], "track 1 2 3,4 1 16 -1");

  // Applying a file without channelCount fails, while the check lets it pass as long as there is
  // no channels array. With that array present, even empty, the check throws.
  Recorder noCount;
  EXPECT_EQ(applyRewrapAudioSettings(noCount.setters(), R"({"audio": {}})", false, SourceAudio{2, 0, 24}),
            "Invalid access");
  EXPECT_NO_THROW(checkRewrapAudioSettings(R"({"audio": {}})"));
  EXPECT_NO_THROW(checkRewrapAudioSettings(R"({"audio": {"audioRouting": {}}})"));
  EXPECT_ANY_THROW(checkRewrapAudioSettings(R"({"audio": {"audioRouting": {"channels": []}}})"));
  EXPECT_ANY_THROW(checkRewrapAudioSettings("[1]"));
  EXPECT_ANY_THROW(checkRewrapAudioSettings(R"({"audio": 1})"));

  // The ending ".json" is part of the match, so the bare name does not count as mixed.
  EXPECT_TRUE(isMixedFiveOneSettings("/x/mixed5.1.json"));
  EXPECT_FALSE(isMixedFiveOneSettings("/x/mixed5.1"));
}

}  // namespace
