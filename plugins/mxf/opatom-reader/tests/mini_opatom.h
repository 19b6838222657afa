#pragma once
// Small OP-Atom clips built with our MXF library, for the cases real
// writers do not make: a file package that starts into its tape, a
// 120-hour material track, essence far into the file, lying indexes,
// sound that is not at 48 kHz.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorlan::opatom::test {

struct MiniOpAtom {
  uint32_t frames = 4;
  uint32_t frameBytes = 64;       // frame f has frameBytes + f bytes without a constant size
  bool constantSize = true;
  int64_t fileStartPosition = 0;  // where the file package's clip starts in the tape
  int64_t tapeStart = 900000;     // the tape's time code (10:00:00:00 at 25)
  int64_t materialLength = -1;    // the material package track's length; -1: frames
  uint64_t essenceAt = 0;         // 0: after the header; else the essence key's position
  std::vector<uint64_t> entries;  // the index entries' stream offsets, when given
  std::vector<int32_t> soundChannels;  // one sound track file each
  std::vector<int32_t> soundBits;      // each sound file's bits per sample; 24 where not given
  int32_t soundRate = 48000;
  int32_t pictureRateDenominator = 1;  // the picture descriptor's SampleRate is 25 / this
  uint8_t clipNumber = 0;  // clips of other numbers have other packages
  bool dropFrameItem = true;  // false: the time code has no DropFrame item (a restripe must add it)
  uint32_t imageStartOffset = 0;  // the picture descriptor's ImageStartOffset (none when 0)
};

// The bytes of track file `track`: -1 the picture file, k sound file k.
std::vector<uint8_t> buildMiniOpAtomFile(const MiniOpAtom& clip, int track);
// The AAF companion of the clip (AAF-KLV: a header partition and header
// metadata): its file packages locate the track files by locators[i],
// the picture first; a track without a locator has none.
std::vector<uint8_t> buildMiniAaf(const MiniOpAtom& clip, const std::vector<std::string>& locators);
// Writes "<name>_V01.mxf" and "<name>_A0<k>.mxf" into folder; returns the
// picture file.
std::filesystem::path writeMiniOpAtom(const MiniOpAtom& clip, const std::filesystem::path& folder,
                                      const std::string& name);
// The picture bytes of frame f as the builder makes them (a DNxHD-like
// header: compression id 1237 at bytes 40-43).
std::vector<uint8_t> miniFrame(const MiniOpAtom& clip, uint32_t f);

}  // namespace vorlan::opatom::test
