#pragma once
// A new order of an OP1a file's sound tracks: the header metadata's track
// lists, track numbers and sound sub-descriptors, and the sound elements of
// every content package, where each element keeps its key and place in the
// order while the audio moves between them (elements of different sizes move
// and the index's element deltas with them). The sound elements must follow
// each other with 4-byte lengths and the same layout in every frame.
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
  // 0 when every frame's sound elements can be swapped in place; 20 when the
  // file's layout is not one this editor changes.
  TRVStatus check(mxf::File& file);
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
  // The index's delta entries of the sound elements after the first; false
  // when the index has slices.
  bool findDeltaEntries(mxf::File& file);
  void writeDeltas(mxf::File& file, const std::vector<int32_t>& holder);

  op1a::Op1aReader core_;
  bool opened_ = false;
  std::vector<uint32_t> coreIndex_;  // core sound index of each sound track
  std::vector<uint64_t> strides_;    // of each track's element (with its fill)
  std::vector<std::pair<uint64_t, size_t>> deltaPlaces_;  // file offset of a delta, its position
  mxf::UL fillKey_ = mxf::kFillKey;
};

}  // namespace vorlan::op1aedit
