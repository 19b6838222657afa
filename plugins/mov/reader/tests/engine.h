#pragma once
// The engine loaded from the test tree, as a tool loads it, and the MOV
// fixtures the tests share.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "trv/sdk.h"
#include "trv/glue/ref_counted.h"
#include "vorlan/testsupport/fixtures.h"

namespace movtest {

namespace fx = vorlan::test;

// One engine for the whole test binary.
TRVCore* core();

// A file info made by the engine for a path (null when none opened it).
TRVFileInfo* fileInfo(const std::filesystem::path& path);
TRVReader* reader(const std::filesystem::path& path);

// Recipes: "-f lavfi" video (and audio) sources followed by the codec options.
fx::FixtureRecipe movRecipe(const std::string& name, const std::string& size, const std::string& rate, int frames,
                            const std::vector<std::string>& codecArgs, const std::string& audio = "");
// A ProRes movie with a "c608" track from SCC text, made in two steps (the
// picture, then both inputs copied whole) so that ffmpeg never ends before
// it has read every cue.
std::filesystem::path captionMovie(const std::string& name, const std::string& size, int frames,
                                   const std::string& scc, const std::vector<std::string>& extra = {});
// Every recipe the file info and reader tests compare with ffprobe.
const std::vector<fx::FixtureRecipe>& peerRecipes();

// ffprobe's streams of a file as lists of key=value maps (video, audio, data).
struct Stream {
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> tags;
  const std::string& operator[](const std::string& key) const;
};
std::vector<Stream> probeStreams(const std::filesystem::path& file);
// Packet sizes of one stream in file order ("v:0", "a:0").
std::vector<int64_t> packetSizes(const std::filesystem::path& file, const std::string& stream);

// A time code text ("10:00:00:00"; ";" before the frames counts drop
// frame) as a frame count at a whole rate.
int32_t timecodeFrames(const std::string& text, int32_t rate);

// The texts logged to it.
class TextLogger final : public trv::RefCounted<TRVLogger> {
 public:
  std::vector<std::string> texts;
  const char* getName() override { return "text logger"; }
  void log(int32_t, const char* text, const void*, const char*, int32_t) override { texts.emplace_back(text ? text : ""); }
  void setLevel(int32_t) override {}
  bool holds(const std::string& part) const {
    for (const auto& t : texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
};

}  // namespace movtest
