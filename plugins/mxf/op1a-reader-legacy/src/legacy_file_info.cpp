#include "legacy_file_info.h"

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

int32_t LegacyFileInfo::getWrapper() { return kWrapperMxfOp1a; }

TRVStatus LegacyFileInfo::getProperty(TRVProperty*) { return kStatusUnsupportedProperty; }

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
  audioCodec_ = 2;
  const EssenceTrack* firstPicture = nullptr;
  for (const EssenceTrack& e : reader->essenceReader->tracks)
    if (e.isPicture) {
      firstPicture = &e;
      break;
    }
  bool allStereo = true, allMono = true;
  for (const MXFTrack& t : clip.tracks) {
    if (t.isPicture) {
      const VideoTrackInfo& v = t.video;
      width_ = static_cast<int32_t>(v.displayWidth);
      height_ = static_cast<int32_t>(v.frameLayout != 0 ? v.displayHeight * 2 : v.displayHeight);
      interlaced_ = fieldDominance_ = v.frameLayout != 0 ? 1 : 0;
      aspectNumerator_ = v.aspectRatio.numerator;
      aspectDenominator_ = v.aspectRatio.denominator;
      if (is(t.essenceContainerLabel, kJpeg2000Container)) {
        codec_ = kCodecJpeg2000;
        if (is(t.pictureEssenceCodingLabel, kJpeg2000Coding7f) || is(t.pictureEssenceCodingLabel, kJpeg2000Coding02)) {
          bitrate_ = 1;
          quality_ = 700;
        } else {
          bitrate_ = firstPicture != nullptr && firstPicture->frameSize == -1 ? 1 : 0;
          quality_ = 701;
        }
        colorSpace_ = v.componentDepth == 10 ? 2 : 0;
      }
    } else if (t.isData) {
      captions_ = 1;
    } else {
      const AudioTrackInfo& a = t.audio;
      audioChannels_ += static_cast<int32_t>(a.channelCount);
      channelsPerTrack_.push_back(static_cast<int32_t>(a.channelCount));
      audioCodec_ = 0;
      sampleRate_ = a.samplingRate.denominator != 0 ? a.samplingRate.numerator / a.samplingRate.denominator : 0;
      bitsPerSample_ = static_cast<int32_t>(a.bitsPerSample);
      allStereo = allStereo && a.channelCount == 2;
      allMono = allMono && a.channelCount == 1;
    }
  }
  endianness_ = 0;
  if (channelsPerTrack_.size() == 1 && channelsPerTrack_[0] > 2) audioType_ = 65538;
  else if (allStereo) audioType_ = 65537;
  else if (allMono) audioType_ = 42;
  else audioType_ = 65539;

  if (!move_to_frame(reader, 0)) return false;
  MXFTimecode tc;
  int type = 0, count = 0;
  if (lookup_source_timecode(reader, 0, &tc, &type, &count) == 0) return false;
  dropFlag_ = tc.isDropFrame;
  rateNumerator_ = clip.frameRate.numerator;
  rateDenominator_ = clip.frameRate.denominator;
  timebase_ = rateDenominator_ != 0
                  ? static_cast<int32_t>(static_cast<double>(rateNumerator_) / rateDenominator_ + 0.5)
                  : 0;
  int64_t start = 0;
  if (!source_timecode_start(reader, 0, &start)) return false;
  timecode_ = static_cast<int32_t>(static_cast<uint32_t>(start));
  duration_ = static_cast<int32_t>(static_cast<uint32_t>(clip.duration));
  return codec_ != -1;
}

}  // namespace vorlan::op1a::legacy
