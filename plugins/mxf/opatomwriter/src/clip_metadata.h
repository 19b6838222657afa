#pragma once
// The Avid header metadata of a clip: every track file's header (the clip's
// material package with a track for every file, the file's own file
// package and descriptor, the tape package with its time code) and the AAF
// companion's header with all of the clip's packages.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "track_params.h"
#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/types.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::opatom {

// The sets of one track that every file of the clip carries: they keep
// their instance ids in every file.
struct SharedTrackIds {
  mxf::Uuid materialTrack, materialSequence, materialClip;
  mxf::Uuid tapeTrack, tapeSequence, tapeClip;
};

struct ClipTrack {
  TrackParams params;
  mxf::Umid filePackageUid{};
  SharedTrackIds ids;
  TrackProgress progress;
};

struct ClipPlan {
  mxf::Timestamp created;
  mxf::Umid materialPackageUid{}, tapePackageUid{};
  mxf::UL operationalPattern;
  std::string tapeName, clipName;  // UTF-8
  mxf::Rational editRate;
  StartTimecode start;
  std::vector<ClipTrack> tracks;  // pictures first, then sound channels
};

// The data model of Avid headers (baseline plus Avid items), shared.
const mxf::DataModel& avidModel();

// The header of track file `self`, with the durations and descriptor
// values its progress gives so far.
std::unique_ptr<mxf::HeaderMetadata> buildTrackHeader(const ClipPlan& clip, size_t self);
// The AAF companion's header.
std::unique_ptr<mxf::HeaderMetadata> buildCompanionHeader(const ClipPlan& clip);

// "file:///" and the path, with spaces, '%', '#', '?' and control bytes
// escaped.
std::string fileUrl(const std::string& path);

// The start time code as a frame count at the rounded rate.
int64_t startTimecodeFrames(const StartTimecode& start, int32_t roundedRate);

// The OP labels: one track in the clip, or several.
mxf::UL opAtomLabel(size_t tracksInClip);
extern const mxf::UL kCompanionOperationalPattern;

}  // namespace vorlan::opatom
