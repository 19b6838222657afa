#include "legacy_file_info.h"

#include <cfloat>
#include <climits>
#include <cstring>

#include "mxf_reader.h"
#include "trv/identifiers.h"
#include "trv/status.h"

namespace vorlan::op1a::legacy {

namespace {

constexpr uint8_t kJpeg2000Container[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x07,
                                            0x0d, 0x01, 0x03, 0x01, 0x02, 0x0c, 0x01, 0x00};
constexpr uint8_t kJpeg2000Coding7f[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a,
                                           0x04, 0x01, 0x02, 0x02, 0x03, 0x01, 0x01, 0x7f};
constexpr uint8_t kJpeg2000Coding02[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a,
                                           0x04, 0x01, 0x02, 0x02, 0x03, 0x01, 0x01, 0x02};

bool is(const UL& ul, const uint8_t (&bytes)[16]) { return std::memcmp(ul.bytes.data(), bytes, 16) == 0; }

struct ReaderCloser {
  MXFReader* reader = nullptr;
  ~ReaderCloser() { close_reader(&reader); }
};

}  // namespace

LegacyFileInfo::LegacyFileInfo() {
  v_.wrapper = kWrapperMxfOp1a;
  v_.afd = v_.streamValue = -1;
  v_.colorPrimaries = v_.transfer = v_.matrix = -1;
  v_.gamma = FLT_MAX;
  v_.leftPadding = v_.rightPadding = v_.topPadding = v_.bottomPadding = INT32_MAX;
  v_.missingTrackName = "";
}

TRVStatus LegacyFileInfo::getDPPInfo(TRVDPPInfo**) { return kStatusNoData; }

bool LegacyFileInfo::open(const wchar_t* path) {
  if (path == nullptr) return false;
  ReaderCloser opened;
  if (!open_reader(path, &opened.reader)) return false;
  try {
    return analyse(opened.reader);
  } catch (const std::exception&) {
    return false;
  }
}

bool LegacyFileInfo::analyse(MXFReader* reader) {
  const ClipInfo& clip = reader->clip;
  if (!clip.hasVideo) return false;
  v_.audioCodec = 2;
  const EssenceTrack* firstPicture = nullptr;
  for (const EssenceTrack& e : reader->essenceReader->tracks)
    if (e.isPicture) {
      firstPicture = &e;
      break;
    }
  for (const MXFTrack& t : clip.tracks) {
    if (t.isPicture) {
      const VideoTrackInfo& v = t.video;
      v_.width = static_cast<int32_t>(v.displayWidth);
      v_.height = static_cast<int32_t>(v.frameLayout != 0 ? v.displayHeight * 2 : v.displayHeight);
      v_.interlaced = v_.fieldDominance = v.frameLayout != 0 ? 1 : 0;
      v_.aspectNumerator = v.aspectRatio.numerator;
      v_.aspectDenominator = v.aspectRatio.denominator;
      if (is(t.essenceContainerLabel, kJpeg2000Container)) {
        v_.codec = kCodecJpeg2000;
        if (is(t.pictureEssenceCodingLabel, kJpeg2000Coding7f) || is(t.pictureEssenceCodingLabel, kJpeg2000Coding02)) {
          v_.bitrate = 1;
          v_.quality = 700;
        } else {
          v_.bitrate = firstPicture != nullptr && firstPicture->frameSize == -1 ? 1 : 0;
          v_.quality = 701;
        }
        v_.colorSpace = v.componentDepth == 10 ? 2 : 0;
      }
    } else if (t.isData) {
      v_.captions = 1;
    } else {
      const AudioTrackInfo& a = t.audio;
      v_.audioChannels += static_cast<int32_t>(a.channelCount);
      v_.channelsPerTrack.push_back(static_cast<int32_t>(a.channelCount));
      v_.audioCodec = 0;
      v_.sampleRate = a.samplingRate.denominator != 0 ? a.samplingRate.numerator / a.samplingRate.denominator : 0;
      v_.bitsPerSample = static_cast<int32_t>(a.bitsPerSample);
    }
  }
  v_.endianness = 0;
  v_.audioTracks = static_cast<int32_t>(v_.channelsPerTrack.size());
  v_.audioType = audioLayoutOf(v_.channelsPerTrack);

  if (!move_to_frame(reader, 0)) return false;
  MXFTimecode tc;
  int type = 0, count = 0;
  if (lookup_source_timecode(reader, 0, &tc, &type, &count) == 0) return false;
  v_.dropFlag = tc.isDropFrame;
  v_.rateNumerator = clip.frameRate.numerator;
  v_.rateDenominator = clip.frameRate.denominator;
  v_.timebase = v_.rateDenominator != 0
                   ? static_cast<int32_t>(static_cast<double>(v_.rateNumerator) / v_.rateDenominator + 0.5)
                   : 0;
  int64_t start = 0;
  if (!source_timecode_start(reader, 0, &start)) return false;
  v_.timecode = static_cast<int32_t>(static_cast<uint32_t>(start));
  v_.duration = v_.essenceDuration = static_cast<int32_t>(static_cast<uint32_t>(clip.duration));
  return v_.codec != -1;
}

}  // namespace vorlan::op1a::legacy
