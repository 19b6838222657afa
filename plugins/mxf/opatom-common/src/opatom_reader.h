#pragma once
// An opened Avid OP-Atom clip: its track files and AAF companion, each
// track's essence descriptor, the start time code, duration and picture
// rate, where each file's essence begins and the picture index. Reads only;
// the OP-Atom file info, reader and insert writer build on it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "clip_discovery.h"
#include "trv/glue/file_reader.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/mxf/types.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::opatom {

// Essence element keys the readers look for (the search compares a picture
// key's first 12 bytes).
extern const mxf::UL kAvidPictureElementKey;   // 06.0e.2b.34.01.02.01.01.0e.04.03.01.15.01.06.01
extern const mxf::UL kSmptePictureElementKey;  // 06.0e.2b.34.01.02.01.01.0d.01.03.01.15.01.05.01

class OpAtomReader {
 public:
  // A clip named by a track file, its AAF or its folder. False when no
  // picture track file was read. File-system errors raise
  // std::filesystem::filesystem_error.
  bool open(const std::filesystem::path& path);
  // Finds the essence of every track file (pictures by the first 12 bytes of
  // key, sound by the broadcast-wave element); true when a picture essence
  // start was found.
  bool locateEssence(const mxf::UL& key);
  bool readIndex();

  // File position of edit unit frame in picture track 0's essence.
  uint64_t frameOffset(uint32_t frame) const;
  // Bytes of picture edit unit frame; 0 past the duration or the index.
  uint32_t frameSize(uint32_t frame) const;
  // The bytes of frame's picture: its edit unit after the image's start
  // offset (the picture descriptor's ImageStartOffset), 0 when none.
  uint32_t imageSize(uint32_t frame) const;
  // The picture of frame into buffer (size bytes from its image start).
  bool readPictureFrame(uint32_t frame, uint8_t* buffer, uint32_t size);
  // size bytes of sound track track from the first sample of frame.
  bool readSoundFrame(uint32_t frame, uint32_t track, uint8_t* buffer, uint32_t size);
  // The index entries rise and stay inside the essence, and frames up to
  // the duration have entries.
  bool indexFitsEssence() const;
  // A located essence element runs past the end of its file (the file was
  // cut short inside it): readable up to there, no room to write into.
  bool essenceCutShort() const;

  const std::vector<mxf::MetadataSet*>& pictureDescriptors() const { return pictureDescriptors_; }
  const std::vector<mxf::MetadataSet*>& soundDescriptors() const { return soundDescriptors_; }
  const std::vector<mxf::MetadataSet*>& dataDescriptors() const { return dataDescriptors_; }
  const std::vector<std::filesystem::path>& picturePaths() const { return picturePaths_; }
  const std::vector<std::filesystem::path>& soundPaths() const { return soundPaths_; }
  const std::vector<std::filesystem::path>& dataPaths() const { return dataPaths_; }
  const std::filesystem::path& aafPath() const { return aafPath_; }
  const mxf::MetadataSet* timecodeComponent() const { return timecodeComponent_; }
  uint32_t duration() const { return duration_; }
  mxf::Rational sampleRate() const { return sampleRate_; }
  const mxf::UL& essenceContainerLabel() const { return essenceContainerLabel_; }
  const std::vector<uint64_t>& soundEssenceStarts() const { return soundEssenceStarts_; }
  const std::vector<uint64_t>& soundEssenceLengths() const { return soundEssenceLengths_; }
  const std::vector<uint64_t>& pictureEssenceStarts() const { return pictureEssenceStarts_; }
  const std::vector<int32_t>& imageStartOffsets() const { return imageStartOffsets_; }
  const std::vector<int32_t>& soundChannelCounts() const { return soundChannelCounts_; }
  const std::vector<int32_t>& soundSampleBytes() const { return soundSampleBytes_; }
  bool constantEditUnitSize() const { return constantEditUnitSize_; }
  uint32_t editUnitSize() const { return editUnitSize_; }
  uint64_t essenceLength() const { return essenceLength_; }
  size_t indexEntryCount() const { return indexEntries_.size(); }

 private:
  void readTrackFile(const std::filesystem::path& file, uint32_t& startOffset, ParsedHeader* parsed);
  // One positioned read of the essence (no stdio buffer between).
  static bool readEssence(trv::FileReader& file, uint64_t position, uint8_t* buffer, uint32_t size);
  void takeTimecodeAndDuration(mxf::HeaderMetadata& header, uint32_t& startOffset);

  std::vector<mxf::MetadataSet*> pictureDescriptors_, soundDescriptors_, dataDescriptors_;
  std::vector<std::shared_ptr<mxf::File>> pictureFiles_, soundFiles_, dataFiles_;
  // Where each file's essence search starts: behind its header metadata,
  // whose sets are no essence.
  std::vector<uint64_t> pictureSearchStarts_, soundSearchStarts_, dataSearchStarts_;
  // The essence of picture file 0 and of each sound file, read by position.
  std::unique_ptr<trv::FileReader> pictureEssence_;
  std::vector<std::unique_ptr<trv::FileReader>> soundEssence_;
  std::vector<std::filesystem::path> picturePaths_, soundPaths_, dataPaths_;
  std::filesystem::path aafPath_;
  std::vector<std::shared_ptr<mxf::HeaderMetadata>> headerMetadataList_;
  std::vector<uint64_t> pictureEssenceStarts_;
  std::vector<int32_t> imageStartOffsets_;
  std::vector<uint64_t> soundEssenceStarts_, soundEssenceLengths_, dataEssenceStarts_;
  std::vector<uint64_t> indexEntries_;  // key-frame class in bits 56-63
  std::vector<int32_t> soundChannelCounts_, soundSampleBytes_;
  mxf::MetadataSet* timecodeComponent_ = nullptr;
  uint32_t duration_ = 0;
  mxf::Rational sampleRate_;
  bool constantEditUnitSize_ = true;
  uint32_t editUnitSize_ = 0;
  mxf::UL essenceContainerLabel_;
  std::shared_ptr<mxf::HeaderPartition> headerPartition_;
  uint64_t essenceLength_ = 0;
};

// locateEssence with first, then second (16 zero bytes: none), then the
// Avid and the SMPTE element prefix: FFmpeg's files carry SMPTE keys where
// Avid's carry their own.
bool locatePictureEssence(OpAtomReader& clip, const mxf::UL& first, const mxf::UL& second);

}  // namespace vorlan::opatom
