#pragma once
// Small OP1a files built on our MXF layer for what FFmpeg does not write:
// fill items between elements, a constant-size index only, an index repeated
// in the footer, system items, hostile counts inside elements.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace vorlan::op1a::test {

struct MiniOp1a {
  int frames = 3;
  uint32_t pictureBytes = 64;        // picture element value, frame f filled with f + 1
  std::vector<int> soundChannels = {2};  // one 24-bit BWF track per entry
  bool constantSize = false;         // one CBE segment instead of VBE entries
  // VBE entries with delta entries and slices: the slice (1, 2, ...) of each
  // sound track's element, a slice beginning at its first element (its
  // offset in each entry's slice offsets); the data element of `ancTrack`
  // joins the last sound element's slice. {1, 2}: an element a slice;
  // {1, 2, 2}: the second slice holds two. Empty: no slices.
  std::vector<uint8_t> soundSlices;
  bool repeatIndexInFooter = false;  // the body's index segment again in the footer
  bool repeatHeaderInFooter = false;  // the header metadata again in the footer
  uint32_t headerFill = 0;            // a fill item of this size closing the header metadata
  bool fillBetweenElements = false;  // a fill item after every element
  uint32_t systemItemBytes = 0;      // a system item of this many value bytes leads each package
  bool withPack = true;              // the system item is a metadata pack (else a package set only)
  bool ancTrack = false;             // a 436 data track, element value = ancElement
  std::vector<uint8_t> ancElement;
  // Sound element of track 0 replaced by these bytes (empty: 1920 samples of PCM).
  std::vector<uint8_t> soundElement;
  bool durationUnknown = false;      // track durations of -1
  int64_t startTimecode = 90000;     // of the time-code component
  // What a reader that follows the package references needs: an essence
  // container data set, package ids, material tracks that reference their
  // source tracks, an aspect ratio and per-track sound descriptors.
  bool packageReferences = false;
  bool materialTrackNumbers = false;  // material picture track 1, sound tracks 1, 2, ...
  bool op1b = false;                  // the operational pattern is OP1b
  std::vector<uint8_t> pictureContainer, pictureCoding;  // 16 bytes each; empty: DNxHD
  // Coded essence: picture element values and track 0's sound element
  // values per frame (frame f takes entry f mod size); the sound tracks'
  // compression label (16 bytes; empty: PCM).
  std::vector<std::vector<uint8_t>> pictures, soundFrames;
  std::vector<uint8_t> soundCompression;
  int32_t pictureRateDenominator = 1;  // the picture descriptor's SampleRate is 25 / this
  bool unsizedIndex = false;  // with constantSize: the segment's EditUnitByteCount is 0
  // Frame 0's picture element claims this many bytes past those it holds,
  // and the partitions after the essence lie as far further on: the bytes
  // are a hole writeMiniOp1a leaves in the file (sparse where the file
  // system allows), so an element of gigabytes costs no disc space.
  uint64_t pictureHole = 0;
};

std::vector<uint8_t> buildMiniOp1a(const MiniOp1a& options);
// The file of buildMiniOp1a with the picture's hole left in it.
void writeMiniOp1a(const MiniOp1a& options, const std::filesystem::path& path);

// The file a fuzz input (at least four bytes) stands for. An input that
// opens with a header partition pack is a whole file (ffmpeg's, our
// writers') and is taken as it is, options left with 3 frames. Any other
// input is a mini file: layout sets options from the first four bytes, and
// the bytes after them are (offset, value) overwrites, the offset's two
// bytes scaled by 1 + byte 3 mod 8.
// The layout the OP1a fuzzers take from an input's first three bytes: 1 to
// 4 frames (byte 0); a constant-size index, the index again in the footer,
// fill between elements, a system item of systemItemBytes and whether it
// is a pack (bits 0 to 4 of byte 1); a sound track of 1 to 3 channels
// (byte 2). Other options stay as they are.
void layoutFromBytes(const uint8_t* data, uint32_t systemItemBytes, MiniOp1a& options);

std::vector<uint8_t> fuzzedOp1a(const uint8_t* data, size_t size, MiniOp1a& options,
                                const std::function<void(MiniOp1a&)>& layout);

}  // namespace vorlan::op1a::test
