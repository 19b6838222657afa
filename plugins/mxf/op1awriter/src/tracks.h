#pragma once
// The essence tracks of an OP1a file: each registers its element with the
// content packages and the index, adds its tracks and descriptor to the
// packages, and turns the writer's samples into element data.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "content_packages.h"
#include "records.h"
#include "vorlan/mxf/header_metadata.h"

namespace vorlan::op1a {

class WriterContext;

enum class TrackKind { Picture, Sound, Data };

class Track {
 public:
  Track(TrackKind kind, int32_t format) : kind_(kind), format_(format) {}
  virtual ~Track() = default;

  TrackKind kind() const { return kind_; }
  uint32_t framesWritten() const { return frames_; }
  int32_t format() const { return format_; }

  mxf::UL dataDefinition() const;
  const char* dataDefinitionName() const;
  // false when the data was refused or the flush that follows failed.
  virtual bool writeSample(const uint8_t* data, size_t size, int8_t temporalOffset, int8_t keyFrameOffset,
                           uint8_t flags) = 0;
  // A sample still a range of another file, copied from file to file as it
  // is; NotTaken, with nothing written, when the track takes no such sample
  // (the caller writes its bytes instead).
  enum class RangeWrite { NotTaken, Written, Failed };
  virtual RangeWrite writeRange(FileRange, int8_t, int8_t, uint8_t) { return RangeWrite::NotTaken; }
  // A frame's sound still in runs of another file, one after another, as
  // writeRange for a picture.
  virtual RangeWrite writeRuns(const std::vector<FileRange>&) { return RangeWrite::NotTaken; }
  virtual void registerElement(WriterContext& context) = 0;
  virtual void completeDescriptor() {}
  // At the end of the stream: samples still buffered become an element.
  virtual void finishSamples() {}
  virtual mxf::MetadataSet& createDescriptor(mxf::HeaderMetadata& header) = 0;
  virtual mxf::UL essenceContainerLabel() const = 0;
  void addToPackages(WriterContext& context);

  void setIds(int32_t trackId, int32_t indexInKind, uint32_t elementIndex);
  int32_t trackId() const { return trackId_; }
  uint32_t elementIndex() const { return elementIndex_; }
  void setAfd(int32_t afd) { afd_ = afd; }
  void setColour(const mxf::UL& primaries, const mxf::UL& coding, const mxf::UL& transfer);
  void setName(std::string name) { name_ = std::move(name); }
  void setAspectRatio(int32_t numerator, int32_t denominator) { aspect_ = {numerator, denominator}; }
  mxf::MetadataSet* descriptor() const { return descriptor_; }

 protected:
  // Element key and track number with the element count of the kind in
  // byte 13 and the index within kind in byte 15 (where the key has them).
  void setElement(const mxf::UL& key, bool numbered, int32_t elementsOfKind);
  bool flush();

  WriterContext* context_ = nullptr;
  TrackKind kind_;
  int32_t format_;
  int32_t trackId_ = 0, indexInKind_ = 0;
  uint32_t elementIndex_ = 0;
  int32_t afd_ = -1;
  std::string name_;
  mxf::UL key_;
  uint32_t trackNumber_ = 0;
  mxf::UL primaries_, coding_, transfer_;
  mxf::Rational aspect_{0, 0};
  mxf::MetadataSet* descriptor_ = nullptr;
  uint32_t frames_ = 0;  // samples written: the edit unit of the next index record
};

// The track for a request, or null for a format that no track class takes.
std::unique_ptr<Track> makeTrack(const TrackRequest& request, WriterContext& context);

}  // namespace vorlan::op1a
