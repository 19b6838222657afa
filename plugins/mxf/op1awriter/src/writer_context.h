#pragma once
// One OP1a file: its shape (KAG, partition version, system item, labels),
// its tracks, the header metadata, the content packages and the index, the
// body partitions, and at close the footer, the random index pack and the
// header metadata rewritten in place.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "content_packages.h"
#include "index_table.h"
#include "records.h"
#include "tracks.h"
#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/partition.h"

namespace vorlan::op1a {

struct PictureGeometry {
  int32_t width = 0, height = 0, interlaced = 0, depth = 0;
  int32_t fieldDominance = 1;
};

class WriterContext : public PackageOutput {
 public:
  WriterContext(mxf::File& file, int32_t rateNumerator, int32_t rateDenominator, bool dppMode);
  ~WriterContext();

  Track* addTrack(const TrackRequest& request);
  void setSeparateIndexPartitions(bool on) { separateIndexPartitions_ = on; }
  void setMaterialPackageName(std::string name) { materialPackageName_ = std::move(name); }
  void setStartTime(const StartTimeRecord& start) { start_ = start; }
  // Builds the header metadata (with the descriptive metadata when values
  // are given) and writes the header partition.
  void writeHeader(const DppValues* values);
  void setFrameTimecode(const StartTimeRecord& time);
  bool flush(bool final);
  // false when the file could not be completed.
  bool close();

  // For the tracks.
  mxf::HeaderMetadata& header() { return *header_; }
  mxf::MetadataSet& materialPackage() { return *material_; }
  mxf::MetadataSet& filePackage() { return *filePackage_; }
  mxf::Rational editRate() const { return editRate_; }
  bool dppMode() const { return dppMode_; }
  const PictureGeometry& geometry() const { return geometry_; }
  const mxf::UL& containerLabel() const { return containerLabel_; }
  ContentPackageWriter& packages() { return packages_; }
  IndexTable& index() { return index_; }
  const mxf::Umid& filePackageUid() const { return filePackageUid_; }
  int32_t soundTrackCount() const { return soundCount_; }
  int32_t pictureTrackCount() const { return pictureCount_; }
  // The number of elements of a kind, counted when the header is built.
  int32_t elementsOfKind(TrackKind kind) const;
  int64_t startFrames() const;
  // A timeline track of a package at the edit rate, origin 0, with its
  // sequence of the data definition; returns the sequence.
  mxf::MetadataSet& timelineTrack(mxf::MetadataSet& package, std::u16string_view name, uint32_t trackId,
                                  uint32_t trackNumber, const mxf::UL& definition);

  // PackageOutput
  void write(const uint8_t* data, size_t size) override;
  void copy(const FileRange& range) override;
  uint64_t position() const override { return file_.tell(); }

 private:
  struct Partition {
    uint64_t offset = 0;
    mxf::PartitionPack pack;
  };

  void createHeaderMetadata();
  mxf::MetadataSet& timecodeTrack(mxf::MetadataSet& package);
  void addDescriptiveMetadata(const DppValues& values);
  void addClosingSegmentation();
  mxf::MetadataSet& addSegmentationTrack();
  void appendScheme(const mxf::UL& scheme);
  mxf::MetadataSet& staticDmTrack(const char* name, uint32_t trackId, mxf::MetadataSet& framework);
  void updatePackageDurations(mxf::MetadataSet& package, int64_t duration);
  // The header metadata as written (in DPP mode every set but the
  // Identification carries the file's generation).
  std::vector<uint8_t> serializeHeader();

  mxf::PartitionPack newPack(mxf::PartitionKind kind, mxf::PartitionStatus status) const;
  Partition& writePartition(mxf::PartitionPack pack);
  void fillToKag();
  void writeEssencePartition();
  // Writes the packages at the front that are complete; false when any failed.
  bool writeCompletePackages();
  void writeIndexPartition();
  mxf::UL operationalPattern() const;

  mxf::File& file_;
  std::string materialPackageName_;
  mxf::Rational editRate_;
  StartTimeRecord start_;
  mxf::Uuid generationUid_;
  std::vector<std::unique_ptr<Track>> tracks_;
  std::unique_ptr<mxf::DataModel> model_;
  std::unique_ptr<mxf::HeaderMetadata> header_;
  std::set<std::array<uint8_t, 16>> containerLabels_;  // in ascending byte order
  mxf::Timestamp created_;
  mxf::MetadataSet* material_ = nullptr;
  mxf::MetadataSet* filePackage_ = nullptr;
  mxf::MetadataSet* preface_ = nullptr;
  IndexTable index_;
  ContentPackageWriter packages_;
  bool firstBodyPending_ = true;
  bool singleEssenceContainer_ = false;
  int64_t partitionInterval_ = 240;
  int64_t packagesSinceIndex_ = 0;
  uint64_t headerStart_ = 0, headerEnd_ = 0, cbeIndexPosition_ = 0, cbeIndexSize_ = 0;
  mxf::Umid materialPackageUid_, filePackageUid_;
  int32_t soundCount_ = 0, pictureCount_ = 0;
  bool dppMode_;
  bool standardProgrammeStart_ = false;
  bool segmentationPending_ = false;
  bool longGopPicture_ = false;
  bool separateIndexPartitions_ = false;
  bool systemItem_;
  uint16_t minorVersion_;
  uint32_t kag_;
  PictureGeometry geometry_;
  mxf::MetadataSet* dppFramework_ = nullptr;
  mxf::UL containerLabel_;
  std::vector<Partition> partitions_;
};

}  // namespace vorlan::op1a
