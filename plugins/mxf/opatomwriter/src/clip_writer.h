#pragma once
// An OP-Atom clip: one track file per picture stream and per audio channel
// and the AAF companion, all written under temporary names and put in
// place together once the clip is complete.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clip_metadata.h"
#include "track_file.h"
#include "trv/status.h"

namespace vorlan::opatom {

struct ClipSettings {
  std::vector<int32_t> videoEssenceTypes;
  std::string tapeName, clipName;  // UTF-8
  mxf::Rational editRate;
  int32_t compressionId = 0, bitRate = 0, width = 0, height = 0, depth = 8, interlaced = 0;
  int32_t audioChannels = 0, audioBytesPerSample = 3;
  StartTimecode start;
};

class ClipWriter {
 public:
  ~ClipWriter();

  // Makes every track and writes every file's header. kStatusWrongData for
  // an essence type no track writes, kStatusWriteError when a header does
  // not fit or a file cannot be made (no file is then left).
  TRVStatus open(const std::filesystem::path& basePath, const ClipSettings& settings, std::string& failure);
  // A picture from memory, or (descriptor not -1) size bytes of another
  // open file from offset, copied from file to file.
  struct Picture {
    const uint8_t* data = nullptr;
    int descriptor = -1;
    uint64_t offset = 0;
    size_t size = 0;
  };
  bool writeVideo(size_t track, const Picture& picture, int32_t temporalOffset, int32_t keyFrameOffset, uint8_t flags);
  bool writeAudio(size_t channel, const uint8_t* data, size_t size);
  // Finishes every file, writes the companion and puts them all in place;
  // kStatusWriteError (and nothing put in place) when any step fails.
  TRVStatus complete(std::string& failure);

  bool opened() const { return opened_; }
  size_t soundTracks() const { return soundTracks_; }
  size_t pictureTracks() const { return pictureTracks_; }

 private:
  void writeCompanion(const std::filesystem::path& temporary);
  void abandon();

  ClipPlan plan_;
  std::vector<std::unique_ptr<TrackFile>> files_;
  std::filesystem::path companion_, companionTemporary_;
  size_t pictureTracks_ = 0, soundTracks_ = 0;
  bool opened_ = false;
};

}  // namespace vorlan::opatom
