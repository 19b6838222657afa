#pragma once
// The file descriptors of the picture tracks, by track format, and the GOP
// statistics of long-GOP MPEG-2 tracks.
#include <cstdint>

#include "vorlan/mxf/header_metadata.h"

namespace vorlan::op1a {

class WriterContext;

mxf::MetadataSet& buildPictureDescriptor(mxf::HeaderMetadata& header, int32_t format, const WriterContext& context,
                                         const mxf::UL& containerLabel);

// Bytes per frame of a D-10 format (11-16).
uint32_t d10ElementSize(int32_t format);

class GopStatistics {
 public:
  void add(int8_t keyFrameOffset, uint8_t flags);
  void store(mxf::MetadataSet& descriptor) const;

 private:
  bool identicalGop_ = true, closedGop_ = true, constantB_ = true;
  uint32_t longestGop_ = 0, gopLength_ = 0, longestB_ = 0, bRun_ = 0;
};

}  // namespace vorlan::op1a
