#pragma once
// A new order of an OP1a file's sound tracks: the header metadata's track
// lists, track numbers and sound sub-descriptors, and the sound elements of
// every content package, where each element keeps its key and place in the
// order while the audio moves between them. Each audio keeps its own room
// (element and fill) in every frame, so elements of different sizes move and
// the index follows: the element deltas of a segment (within their slice),
// and the slice offsets of each frame's index entry where a sound element
// begins a slice; a slice that begins at a sound element moves with it, and
// the deltas inside it count from there. The sound elements must follow
// each other with 4-byte lengths; their sizes may vary from frame to frame
// as long as every element delta that moves stays the same for all frames.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "op1a_reader.h"
#include "trv/status.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/klv.h"

namespace vorlan::op1aedit {

// True when order holds each of 0 .. size - 1 once.
bool isPermutation(const std::vector<int32_t>& order);

struct SoundTracks {
  std::vector<mxf::MetadataSet*> material;  // the material package's sound tracks, in order
  std::vector<mxf::MetadataSet*> file;      // the file package's sound tracks, in order
  mxf::MetadataSet* materialPackage = nullptr;
  mxf::MetadataSet* filePackage = nullptr;
  mxf::MetadataSet* multipleDescriptor = nullptr;  // null when the package has a single descriptor
};

// Moves sound track k to the place of sound track order[k] in both packages
// (and its sub-descriptor likewise); each file-package track takes the track
// number of the element it now lives in.
void reorderHeaderTracks(const SoundTracks& tracks, const std::vector<int32_t>& order);

class EssenceReorder {
 public:
  // Opens the reading core on the file; the sound tracks are the file
  // package's, in order.
  EssenceReorder(const std::filesystem::path& path, const std::vector<mxf::MetadataSet*>& fileTracks);
  // 0 when every frame's sound elements can take the order in place; 20 when
  // the file's layout is not one this editor changes.
  TRVStatus check(mxf::File& file, const std::vector<int32_t>& order);
  // Rewrites every frame; on a failure the frames already changed are put
  // back and mxf::Error is raised.
  void apply(mxf::File& file, const std::vector<int32_t>& order);
  // Puts the frames back as they were (after a later step failed).
  void undo(mxf::File& file, const std::vector<int32_t>& order);

 private:
  // Lays the frame's sound elements out anew: position m takes the audio now
  // at position from[m]; holder[p] is the track whose audio position p holds.
  void permuteFrame(mxf::File& file, uint32_t frame, const std::vector<int32_t>& from,
                    const std::vector<int32_t>& holder);
  // The index's element deltas and slice offsets that point at sound
  // elements after the first; false when the index cannot be read.
  bool findIndexPlaces(mxf::File& file);
  // A 4-byte index value that follows sound position `position`, counted
  // from the start of sound position `base` (0: from a place that does not
  // move): an element delta (the same for every frame of its segment) or a
  // frame's slice offset.
  struct IndexPlace {
    uint64_t offset;
    uint32_t old;
    size_t position;  // the element count of the tracks for one behind them
    size_t base;
    uint32_t frame;   // the (first) frame whose layout it describes
    uint32_t frames;  // the frames of a delta's segment
    bool delta;
  };

  // How far position m moves in frame f when position j holds the audio of
  // track holder[j] (nothing behind the last one moves).
  int64_t shiftOf(uint32_t frame, size_t m, const std::vector<int32_t>& holder) const;
  // How far the value of place p changes in frame f.
  int64_t shiftOf(const IndexPlace& p, uint32_t frame, const std::vector<int32_t>& holder) const;
  void writeIndexPlaces(mxf::File& file, const std::vector<int32_t>& holder);
  uint64_t stride(uint32_t frame, size_t track) const { return strides_[size_t(frame) * coreIndex_.size() + track]; }

  op1a::Op1aReader core_;
  bool opened_ = false;
  std::vector<uint32_t> coreIndex_;  // core sound index of each sound track
  std::vector<uint32_t> strides_;    // per frame, of each track's element (with its fill)
  std::vector<IndexPlace> places_;
  mxf::UL fillKey_ = mxf::kFillKey;
};

}  // namespace vorlan::op1aedit
