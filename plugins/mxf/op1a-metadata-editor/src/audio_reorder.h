#pragma once
// A new order of an OP1a file's sound tracks: the header metadata's track
// lists, track numbers and sound sub-descriptors, and the sound elements of
// every content package, which swap their values so that each element keeps
// its key and place while the audio moves between them. Only layouts where
// the sound elements of a frame are all of one size are changed (the content
// packages and the index then stay as they are).
#include <cstdint>
#include <filesystem>
#include <vector>

#include "op1a_reader.h"
#include "trv/status.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/header_metadata.h"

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
  void permuteFrame(mxf::File& file, uint32_t frame, const std::vector<int32_t>& from);

  op1a::Op1aReader core_;
  bool opened_ = false;
  std::vector<uint32_t> coreIndex_;  // core sound index of each sound track
};

}  // namespace vorlan::op1aedit
