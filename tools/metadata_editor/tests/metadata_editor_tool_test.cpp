// vorlan_metadata_editor against the engine stand-in: the editor calls each
// option and each preset makes, in their order, what the tool writes to
// standard error and its exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../../rewrap/tests/fake_engine_run.h"
#include "trv/property_ids.h"
#include "vorlan/testsupport/run_program.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using Calls = std::vector<std::string>;

// A property record as the stand-in logs the one the engine's job sends:
// "record <id> " and the bytes from offset 4 up to the last that is not zero
// in hex, a text pointer as its text in double quotes.
class Rec {
 public:
  explicit Rec(int32_t id) : id_(id) {}
  template <typename T>
  Rec& at(size_t offset, T value) {
    if (bytes_.size() < offset + sizeof value) bytes_.resize(offset + sizeof value);
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
    return *this;
  }
  Rec& text(size_t offset, std::string value) {
    textAt_ = static_cast<int64_t>(offset);
    text_ = std::move(value);
    return at<uint64_t>(offset, 0);
  }
  operator std::string() const {
    const size_t floor = textAt_ >= 0 ? static_cast<size_t>(textAt_) + 8 : 4;
    size_t end = bytes_.size();
    while (end > floor && bytes_[end - 1] == 0) --end;
    std::string out = "record " + std::to_string(id_) + " ";
    char pair[3];
    for (size_t i = 4; i < end;) {
      if (static_cast<int64_t>(i) == textAt_) {
        out += "\"" + text_ + "\"";
        i += 8;
        continue;
      }
      std::snprintf(pair, sizeof pair, "%02x", bytes_[i++]);
      out += pair;
    }
    return out;
  }

 private:
  int32_t id_;
  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(4, 0);
  int64_t textAt_ = -1;
  std::string text_;
};

Calls withoutRecords(const Calls& calls) {
  Calls out;
  for (const std::string& c : calls)
    if (c.rfind("record ", 0) != 0) out.push_back(c);
  return out;
}

const std::string kMov = "getWrapper=0 getTcTimebase=30";
const std::string kOp1a = "getWrapper=2 getTcTimebase=25";
const std::string kHdr = "setMasteringDisplay 2 50 10009000 65535 65535 65535 65535 65535 65535 65535 65535";
// Eight primaries and white point values of -1, the maximum, the minimum.
const std::string kHdrRecord = Rec(kPropMasteringDisplay)
                                   .at<int32_t>(4, 2)
                                   .at<uint64_t>(8, ~0ull)
                                   .at<uint64_t>(16, ~0ull)
                                   .at<int32_t>(24, 10009000)
                                   .at<int32_t>(28, 50);

class MetadataEditor : public ::testing::Test {
 protected:
  std::vector<std::string> args(std::vector<std::string> extra) const {
    extra.insert(extra.begin(), "--source=" + source_.string());
    return extra;
  }
  Calls wholeRun(Calls edits) const {
    edits.insert(edits.begin(), {"createFileInfo " + source_.string(), "createMetadataEditor " + source_.string()});
    edits.insert(edits.end(), {"start", "release"});
    return edits;
  }
  fs::path writePreset(const std::string& json) const {
    const fs::path path = in_ / "preset.json";
    fx::writeFile(path, json);
    return path;
  }

  fx::FakeEngineTool tool_{"vorlan_metadata_editor"};
  fx::TempDir in_;
  fs::path source_ = in_ / "clip.mov";
};

TEST_F(MetadataEditor, EachOptionMakesItsEditorCalls) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string fileInfo;
    Calls edits;
  } cases[] = {
      {"nothing to change", {}, kMov, {}},
      {"4x3", {"--aspectRatio=4x3"}, kMov,
       {"setAspectRatio 4 3", Rec(kPropAspectRatio).at(4, 4).at(8, 3), "setPixelAspectRatio 7",
        Rec(kPropPixelAspectRatio).at<int64_t>(4, 7)}},
      {"any other aspect is 16:9", {"--aspectRatio=4X3"}, kMov,
       {"setAspectRatio 16 9", Rec(kPropAspectRatio).at(4, 16).at(8, 9), "setPixelAspectRatio 10",
        Rec(kPropPixelAspectRatio).at<int64_t>(4, 10)}},
      {"interleaved bottom first on MOV", {"--fieldDominance=Interlaced:Bottom first:Interleaved"}, kMov,
       {"setFieldLayout 14", Rec(kPropFieldLayout).at<int64_t>(4, 14)}},
      {"separated top first on MOV", {"--fieldDominance=Interlaced:Top first:Separated field"}, kMov,
       {"setFieldLayout 1", Rec(kPropFieldLayout).at<int64_t>(4, 1)}},
      {"bottom first on OP1a", {"--fieldDominance=Interlaced:Bottom first:Interleaved"}, kOp1a,
       {"setFieldLayout 6", Rec(kPropFieldLayout).at<int64_t>(4, 6)}},
      {"OP1a does not look at storage", {"--fieldDominance=Interlaced:Top first:Foo"}, kOp1a,
       {"setFieldLayout 1", Rec(kPropFieldLayout).at<int64_t>(4, 1)}},
      {"no layout on other containers", {"--fieldDominance=Interlaced:Top first:Interleaved"}, "getWrapper=4", {}},
      {"progressive whatever follows", {"--fieldDominance=Progressive:x:y"}, "getWrapper=4",
       {"setFieldLayout 0", Rec(kPropFieldLayout)}},
      {"frame rate", {"--frameRate=29.97"}, kMov,
       {"setFrameRate 30000 1001", Rec(kPropFrameRate).at(4, 30000).at(8, 1001)}},
      {"24 is 24/1", {"--frameRate=24"}, kMov, {"setFrameRate 24 1", Rec(kPropFrameRate).at(4, 24).at(8, 1)}},
      {"no 48", {"--frameRate=48"}, kMov, {}},
      {"colour range", {"--colorRange=1"}, kMov, {"setColorRange 1", Rec(kPropColorRange).at<int64_t>(4, 1)}},
      {"afd stops at the first non-digit", {"--afd=12abc"}, kMov, {"setAfd 12", Rec(kPropAfd).at<int64_t>(4, 12)}},
      {"afd -1 is not given", {"--afd=-1"}, kMov, {}},
      {"tape name", {"--tapeId=REEL 01"}, kMov, {"setTapeName REEL 01", Rec(kPropTapeName).text(4, "REEL 01")}},
      {"caption line of a file without captions", {"--ccLine=21"}, kMov, {"setCaptionLine 21"}},
      {"caption line", {"--ccLine=21"}, kMov + " getCaptions=1",
       {"setCaptionLine 21", Rec(kPropCaptionChannel).at<int64_t>(4, 21)}},
      {"time-code track", {"--timecodeTrack=0"}, kMov, {"setTimecodeTrack 0", Rec(kPropMetadataFlag)}},
      {"track names by track", {"--trackName=3:C", "--trackName=1:Music:Stereo"}, kMov,
       {"setTrackName 1 Music:Stereo", Rec(kPropAudioTrackName).at(4, 1).text(8, "Music:Stereo"), "setTrackName 3 C",
        Rec(kPropAudioTrackName).at(4, 3).text(8, "C")}},
      {"gamma", {"--gamma=1:2.2"}, kMov,
       {"setGamma 1 2.2", Rec(kPropGamma).at<uint8_t>(4, 1).at(5, 2.2f)}},
      {"gamma flag 0", {"--gamma=0:2.2"}, kMov, {}},
      {"colour description", {"--colorPrimaries=1:BT.709:Foo:BT.709"}, kMov,
       {"setColorDescription 1 4 0 3", Rec(kPropColorDescription).at<uint8_t>(4, 1).at(5, 4).at(9, 0).at(13, 3)}},
      {"colour names exactly", {"--colorPrimaries=1:bt.709:BT.709 :lCtCp"}, kMov,
       {"setColorDescription 1 0 0 14", Rec(kPropColorDescription).at<uint8_t>(4, 1).at(13, 14)}},
      {"grave accents", {"--colorPrimaries=1:BT.2020:PQ:Y`D`zD`x"}, kMov,
       {"setColorDescription 1 5 11 11", Rec(kPropColorDescription).at<uint8_t>(4, 1).at(5, 5).at(9, 11).at(13, 11)}},
      {"colour flag 0", {"--colorPrimaries=0:BT.709:BT.709:BT.709"}, kMov, {}},
      {"screen padding, a sixth part ignored", {"--screenPadding=1:10:20:30:40:99"}, kMov,
       {"setScreenPadding 1 10 20 30 40",
        Rec(kPropScreenPadding).at<uint8_t>(4, 1).at(5, 10).at(9, 20).at(13, 30).at(17, 40)}},
      {"aperture", {"--apertureDimensions=1:1888:1062:1920:1080:1920:1080.5"}, kMov,
       {"setApertureDimensions 1 1888 1062 1920 1080 1920 1080.5",
        Rec(kPropApertureDimensions)
            .at<uint8_t>(4, 1)
            .at(5, 1888.f)
            .at(9, 1062.f)
            .at(13, 1920.f)
            .at(17, 1080.f)
            .at(21, 1920.f)
            .at(25, 1080.5f)}},
      {"track order", {"--trackIndex=2:0", "--trackIndex=0:2"}, kMov,
       {"setTrackOrder 0 2", Rec(kPropTrackOrder).at(4, 0).at(8, 2), "setTrackOrder 2 0",
        Rec(kPropTrackOrder).at(4, 2).at(8, 0)}},
      {"labels gathered per track", {"--audioLabels=1:2:10:11", "--audioLabels=1:1:12", "--audioLabels=0:0"}, kMov,
       {"setAudioLabels 1 3 10,11,12", Rec(kPropAudioLabels).at(4, 1).at(8, 3).at(12, 10).at(16, 11).at(20, 12)}},
      {"start time code", {"--startTimecode=90000-DF"}, kMov,
       {"setStartTimecode 90000 1 30", Rec(kPropTimecode).at(4, 30).at(12, 90000).at(16, 1)}},
      {"start time code without a mark", {"--startTimecode=250-x"}, kOp1a,
       {"setStartTimecode 250 -1 25", Rec(kPropTimecode).at(4, 25).at(12, 250).at(16, -1)}},
      {"the source's own start time code sends nothing", {"--startTimecode=250-NDF"}, kOp1a + " getTimecode=250",
       {"setStartTimecode 250 0 25"}},
      {"crop", {"--cropLength=0:1000"}, kMov, {"setCropRange 0 1000", Rec(kPropCropRange).at(4, 0).at(8, 1000)}},
      {"restripe entry", {"--name=clip:5"}, kMov,
       {"setRestripeEntry clip 5", Rec(kPropRestripeEntry).text(4, "clip").at(12, 5)}},
      {"restripe entry without a name", {"--name=:5"}, kMov, {}},
      {"mastering luminance in 0.0001 cd/m2, rounded", {"--HDRColor=2:0.005:1000.9"}, kMov, {kHdr, kHdrRecord}},
      {"light level", {"--HDRLightLevel=1:1000:400"}, kMov,
       {"setContentLightLevel 1 1000 400",
        Rec(kPropContentLightLevel).at<uint8_t>(4, 1).at<uint16_t>(5, 1000).at<uint16_t>(7, 400)}},
      {"language", {"--audioLanguage=1:eng:1"}, kMov,
       {"setAudioLanguage 1 eng 1", Rec(kPropAudioLanguage).at(4, 1).text(8, "eng").at<uint8_t>(16, 1)}},
      {"every row in its order",
       {"--audioLanguage=0:fr:1", "--HDRLightLevel=0:1:2", "--HDRColor=2:0.005:1000.9", "--name=n:1",
        "--cropLength=1:2", "--startTimecode=3-NDF", "--audioLabels=0:1:4", "--trackIndex=0:1",
        "--apertureDimensions=1:1:2:3:4:5:6", "--screenPadding=1:1:2:3:4", "--colorPrimaries=1:XYZ:HLG:YCgCo",
        "--gamma=1:1.8", "--trackName=0:A", "--timecodeTrack=1", "--ccLine=9", "--tapeId=T", "--afd=10",
        "--colorRange=0", "--frameRate=25", "--fieldDominance=Progressive", "--aspectRatio=16x9"},
       kMov,
       {"setAspectRatio 16 9", "setPixelAspectRatio 10", "setFieldLayout 0", "setFrameRate 25 1", "setColorRange 0",
        "setAfd 10", "setTapeName T", "setCaptionLine 9", "setTimecodeTrack 1", "setTrackName 0 A", "setGamma 1 1.8",
        "setColorDescription 1 6 12 5", "setScreenPadding 1 1 2 3 4", "setApertureDimensions 1 1 2 3 4 5 6",
        "setTrackOrder 0 1", "setAudioLabels 0 1 4", "setStartTimecode 3 0 30", "setCropRange 1 2",
        "setRestripeEntry n 1", kHdr, "setContentLightLevel 0 1 2", "setAudioLanguage 0 fr 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::FakeEngineRun r = tool_.run(args(c.options), c.fileInfo);
    ASSERT_EQ(r.result.code, 0) << r.result.err;
    EXPECT_EQ(r.result.err, source_.string());
    const bool setsOnly = std::none_of(c.edits.begin(), c.edits.end(),
                                       [](const std::string& e) { return e.rfind("record ", 0) == 0; });
    EXPECT_EQ(setsOnly && c.edits.size() > 2 ? withoutRecords(r.calls) : r.calls, wholeRun(c.edits));
  }
}

TEST_F(MetadataEditor, PresetsMakeTheirEditorCalls) {
  const std::string source =
      "getWrapper=2 getTcTimebase=25 getAudioTracks=2 getChannelsInTrack0=2 getChannelsInTrack1=2 "
      "getColorPrimaries=4 getTransferCharacteristics=3 getMatrixCoefficients=3";
  const struct {
    const char* name;
    std::string preset;
    std::string fileInfo;
    Calls edits;
  } cases[] = {
      {"empty object", "{}", source, {}},
      {"every key in its order",
       R"({"tracks": [{"iso": 2, "languageTag": 1, "name": "Main", "newIndex": 1}, {"iso": 0, "languageTag": 2}],
           "labels": [1, 2, 3, 4], "gammaPresent": true, "gamma": 2.4, "range": 1,
           "colorPrimaries": 5, "pixelAspectRatio": "7", "clap": 1, "topClap": 8,
           "frameRates": 6, "fiel": 1, "tapeID": "TAPE", "start_TC": "10:00:00:00", "dominance": 9})",
       source,
       {"setFieldLayout 9", "setStartTimecode 900000 0 25", "setTapeName TAPE", "setFieldLayout 1",
        "setFrameRate 25000 1000", "setScreenPadding 1 0 0 8 0", "setPixelAspectRatio 7",
        "setColorDescription 1 5 3 3", "setColorRange 1", "setGamma 1 2.4", "setAudioLabels 0 2 1,2",
        "setAudioLabels 1 2 3,4", "setAudioLanguage 0 eng 1", "setTrackName 0 Main", "setTrackOrder 0 1",
        "setAudioLanguage 1 2 - German 0"}},
      {"typed keys of another kind are skipped", R"({"dominance": "1", "start_TC": 5, "tapeID": 3, "clap": "1"})",
       source, {}},
      {"fiel without frameRates", R"({"fiel": 1})", source, {}},
      {"interlaced source halves the rate", R"({"frameRates": 6})", source + " isInterlaced=1",
       {"setFrameRate 25000 1000"}},
      {"MOV interleaved layout", R"({"frameRates": 3, "fiel": 1, "displayOrder": 1})",
       "getWrapper=0 getTcTimebase=30", {"setFieldLayout 14", "setFrameRate 15000 1001"}},
      {"drop-frame start", R"({"start_TC": "01:00:00;00"})", "getTcTimebase=30", {"setStartTimecode 107892 1 30"}},
      {"colours as the source's send nothing", R"({"colorPrimaries": 4})", source, {}},
      {"a -1 colour is sent as absent", R"({"colorPrimaries": 5, "transferCharacteristics": -1})", source,
       {"setColorDescription 0 5 -1 3"}},
      {"gamma present without gamma", R"({"gammaPresent": true})", source, {"setGamma 1 0"}},
      {"labels that are no numbers, and a short list, give -1", R"({"labels": [1, "x", null]})", source,
       {"setAudioLabels 0 2 1,-1", "setAudioLabels 1 2 -1,-1"}},
      {"language tag without iso", R"({"tracks": [{"languageTag": 3}, {"iso": 1, "languageTag": 329}]})", source,
       {"setAudioLanguage 1  1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path preset = writePreset(c.preset);
    const fx::FakeEngineRun r = tool_.run(args({"--preset=" + preset.string(), "--afd=3"}), c.fileInfo);
    ASSERT_EQ(r.result.code, 0) << r.result.err << r.result.out;
    EXPECT_EQ(r.result.err, source_.string());
    EXPECT_EQ(withoutRecords(r.calls), wholeRun(c.edits));
  }
}

TEST_F(MetadataEditor, PresetsThatCannotBeAppliedEndWith21) {
  const struct {
    const char* name;
    std::string preset;  // empty: no file
    bool message;
  } cases[] = {
      {"no file", "", false},
      {"not JSON", "{", true},
      {"not an object", "[1]", true},
      {"pixel aspect text that is no number", R"({"pixelAspectRatio": "abc"})", true},
      {"start time code of 10 characters", R"({"start_TC": "10:00:00:0"})", false},
      {"start time code that is no number", R"({"start_TC": "aa:00:00:00"})", true},
      {"a track that is no object", R"({"tracks": [5]})", true},
      {"frame rate index past the list", R"({"frameRates": 11})", true},
      {"negative frame rate index", R"({"frameRates": -1})", true},
      {"fiel other than 0 or 1", R"({"frameRates": 2, "fiel": 2})", true},
      {"range that is an object", R"({"range": {}})", true},
      {"gamma past its 16.16 field", R"({"gammaPresent": true, "gamma": 40000})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path preset = c.preset.empty() ? in_ / "absent.json" : writePreset(c.preset);
    const fx::FakeEngineRun r = tool_.run(args({"--preset=" + preset.string()}), kMov);
    EXPECT_EQ(r.result.code, 21);
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(r.result.out.empty(), !c.message) << r.result.out;
    // The job is made, never started, and released.
    EXPECT_EQ(r.calls, (Calls{"createFileInfo " + source_.string(), "createMetadataEditor " + source_.string(),
                              "release"}));
  }
}

TEST_F(MetadataEditor, ExitCodesAndTheSourcePath) {
  const std::string labels511 = [] {
    std::string v = "--audioLabels=0:511";
    for (int i = 0; i < 511; ++i) v += ":1";
    return v;
  }();
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> env;
    int code;
    bool sourceOnError;
  } cases[] = {
      {"help", {"--help", "--afd=abc"}, {}, 1, false},
      {"no source", {"--afd=3"}, {}, 78, false},
      {"option twice", args({"--afd=3", "--afd=4"}), {}, 78, false},
      {"unknown option", args({"--nosuch=3"}), {}, 78, false},
      {"afd that is no number", args({"--afd=abc"}), {}, 22, false},
      {"afd past 32 bits", args({"--afd=99999999999"}), {}, 22, false},
      {"a bad value ends before the source is asked for", {"--afd=abc"}, {}, 22, false},
      {"padding lacking a part", args({"--screenPadding=1:10:10"}), {}, 22, false},
      {"track name without a separator", args({"--trackName=2"}), {}, 22, false},
      {"start time code with an empty frame count", args({"--startTimecode=-5-DF"}), {}, 22, false},
      {"labels fewer than their count", args({"--audioLabels=1:3:10:11"}), {}, 22, false},
      {"more labels than one record holds", args({labels511}), {}, 22, false},
      {"light level past 16 bits", args({"--HDRLightLevel=1:70000:1"}), {}, 22, false},
      {"gamma that is no finite number", args({"--gamma=1:nan"}), {}, 22, false},
      {"gamma past its 16.16 field", args({"--gamma=1:32768"}), {}, 22, false},
      {"aperture infinite", args({"--apertureDimensions=1:inf:2:3:4:5:6"}), {}, 22, false},
      {"aperture below 0", args({"--apertureDimensions=1:1:2:3:4:5:-0.5"}), {}, 22, false},
      {"aperture past its 16.16 field", args({"--apertureDimensions=1:1:2:3:65536:5:6"}), {}, 22, false},
      {"a bad value is refused before the preset is read", args({"--preset=/nonexistent", "--afd=abc"}), {}, 22,
       false},
      {"no file info", {"--source=" + (fs::path(in_.path()) / "unreadable.mov").string()}, {}, 5003, true},
      {"no editor for the file", args({}), {{"VORLAN_FAKE_NO_JOB", "3"}}, 5003, true},
      {"wave read error counts as success", args({}), {{"VORLAN_FAKE_END_STATUS", "16"}}, 0, true},
      {"job failed", args({}), {{"VORLAN_FAKE_END_STATUS", "18"}}, 5018, true},
      {"an empty preset path uses the options", args({"--preset=", "--afd=3"}), {}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::FakeEngineRun r = tool_.run(c.arguments, kMov, c.env);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    if (c.sourceOnError) {
      const size_t at = c.arguments[0].find('=');
      EXPECT_EQ(r.result.err, c.arguments[0].substr(at + 1));
    } else if (c.code != 78) {
      EXPECT_EQ(r.result.err, "");
    }
    if (c.code == 22 || c.code == 1 || c.code == 78) {
      EXPECT_EQ(r.calls, Calls{});
    }
  }
}

TEST_F(MetadataEditor, WithoutAnEngineEndsWith7AndWritesNothing) {
  fx::TempDir alone, home;
  const fs::path tool = alone / "vorlan_metadata_editor";
  fs::copy_file(fx::distDir() / "plugins" / "vorlan_metadata_editor", tool);
  const fx::RunResult r = fx::runProgram(tool, args({}), {.home = home.path()});
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.err, "");
}

}  // namespace
