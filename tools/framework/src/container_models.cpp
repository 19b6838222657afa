/*
 * Turns ids and display names into Wrapper objects, and audio layout names into codes and channel
 * counts, by scanning small constant tables. Both wrapper lookups read the same rows, but the name
 * lookup tries just a chosen list of ids and so reaches fewer wrappers than the id lookup. An
 * unmatched wrapper yields an object with id -1, not a null pointer; an unmatched layout yields -1
 * as its code or 0 as its channel count.
 */
#include "vorlan/tools/container_models.h"

#include "trv/identifiers.h"

namespace Orn::Lib {

namespace {

constexpr WrapperRow kUnknown{-1, "Unknown", "Unknown", "Unknown"};

constexpr WrapperRow kWrappers[] = {
    {kWrapperMov, "MOV", "MOV", "mov"},
    {kWrapperMp4, "MP4", "No", "mp4"},
    {kWrapperMxfOp1a, "op1A MXF", "op1A MXF", "mxf"},
    {kWrapperMxfOp1aDpp, "DPP op1A MXF", "DPP op1A MXF", "mxf"},
    {kWrapperMxfOpAtom, "opAtom MXF", "opAtom MXF", ""},
    {kWriterDpxSequence, "DPX", "No", ""},
    {kWrapperTiffSequence, "TIFF", "No", ""},
    {kWrapperMovWav, "MOV+WAV", "WAV", ""},
    {kWrapperMovAiff, "MOV AIFF", "MOV AIFF", ""},
    {kWrapperAs02Mxf, "AS02 MXF", "AS02 MXF", "mxf"},
    {kWrapperImfMxf, "IMF MXF", "IMF MXF", "mxf"},
};

// The members a display name can select, in the order they are tried.
constexpr int32_t kNameWalk[] = {kWrapperMov,      kWrapperMovWav,  kWrapperMovAiff,   kWrapperMxfOpAtom,
                                 kWrapperMxfOp1a, kWrapperMp4,     kWrapperMxfOp1aDpp};

const WrapperRow& rowOf(int32_t id) {
  for (const WrapperRow& row : kWrappers)
    if (row.id == id) return row;
  return kUnknown;
}

}  // namespace

std::shared_ptr<Wrapper> createWrapper(int32_t id) { return std::make_shared<Wrapper>(rowOf(id)); }

// Names match exactly, case included. "DPX" has a row in kWrappers, but its id is not in
// kNameWalk, so it ends at kUnknown here although createWrapper finds it.
std::shared_ptr<Wrapper> wrapperFromName(const std::string& name) {
  for (const int32_t id : kNameWalk) {
    const WrapperRow& row = rowOf(id);
    if (name == row.name) return std::make_shared<Wrapper>(row);
  }
  return std::make_shared<Wrapper>(kUnknown);
}

}  // namespace Orn::Lib

namespace {

struct LayoutRow {
  const char* name;
  int32_t code;
  int32_t channelsPerTrack;
};

constexpr LayoutRow kLayouts[] = {
    {"mono", Orn::kAudioLayoutMono, 1},
    {"stereo", Orn::kAudioLayoutStereo, 2},
    {"discrete", Orn::kAudioLayoutDiscrete, 1},
    {"5:1", Orn::kAudioLayout5_1, 0},
};

}  // namespace

int32_t audioTrackTypeFromName(const std::string& name) {
  for (const LayoutRow& row : kLayouts)
    if (name == row.name) return row.code;
  return -1;
}

// The result is 0 both for a code without a row and for "5:1", so a caller must not divide by it
// or take 0 to mean an unknown layout.
int32_t audioChannelsPerTrack(int32_t layout) {
  for (const LayoutRow& row : kLayouts)
    if (row.code == layout) return row.channelsPerTrack;
  return 0;
}
