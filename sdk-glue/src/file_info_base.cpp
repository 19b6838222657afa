#include "trv/glue/file_info_base.h"

namespace trv {
namespace {

template <typename T>
bool inRange(const std::vector<T>& list, int32_t i) {
  return i >= 0 && static_cast<size_t>(i) < list.size();
}

}  // namespace

int32_t FileInfoBase::getStreamId(int32_t type, int32_t index) {
  switch (type) {
    case 1: return v_.videoStreamId;
    case 2: return inRange(v_.audioStreamIds, index) ? v_.audioStreamIds[static_cast<size_t>(index)] : -1;
    case 3: return v_.streamId3;
    case 4: return v_.streamId4;
    default: return -1;
  }
}

const char* FileInfoBase::getTrackName(int32_t i) {
  return inRange(v_.trackNames, i) ? v_.trackNames[static_cast<size_t>(i)].c_str() : v_.missingTrackName;
}

int32_t FileInfoBase::getChannelType(int32_t i) {
  return inRange(v_.channelTypes, i) ? v_.channelTypes[static_cast<size_t>(i)] : -1;
}

int32_t FileInfoBase::getChannelsInTrack(int32_t i) {
  return inRange(v_.channelsPerTrack, i) ? v_.channelsPerTrack[static_cast<size_t>(i)] : 0;
}

TRVStatus FileInfoBase::getDPPInfo(TRVDPPInfo** out) {
  if (out != nullptr) *out = nullptr;
  return kStatusUnsupportedFile;
}

int32_t FileInfoBase::audioLayoutOf(const std::vector<int32_t>& channelsPerTrack) {
  bool allStereo = true, allMono = true;
  for (const int32_t c : channelsPerTrack) {
    allStereo = allStereo && c == 2;
    allMono = allMono && c == 1;
  }
  if (channelsPerTrack.size() == 1 && channelsPerTrack[0] > 2) return 65538;
  if (allStereo) return 65537;
  if (allMono) return 42;
  return 65539;
}

}  // namespace trv
