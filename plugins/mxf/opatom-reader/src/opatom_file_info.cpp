/*
 * Builds the clip's file info from its MXF descriptors and, for codecs 2 and 0, from picture frame
 * 0. Opening passes a temporary OpAtomReader to the analysis, which takes the picture first, then
 * the sound, then timecode, duration and file names. That order matters because the sound limits
 * divide by the picture rate. Results go straight into the shared values, so a failed analysis can
 * leave them partly filled. The saved file names later answer the property query.
 */
#include "opatom_file_info.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "opatom_reader.h"
#include "picture_coding.h"
#include "trv/glue/prores_header.h"
#include "trv/property_payloads.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/error.h"

namespace vorlan::opatom {
namespace {

using mxf::MetadataSet;
using mxf::UL;

constexpr int32_t kSoundRate = 48000;
// Channels of a whole clip and bytes of one track's frame of sound that the
// reader's buffers hold.
constexpr int64_t kMaxClipChannels = 1024;
// At 2002 samples a frame this leaves 256 bytes per sample across a track's channels, such as 64
// channels of 32 bits.
constexpr int64_t kMaxTrackFrameBytes = 512512;
constexpr int64_t kMostSamplesPerFrame = 2002;

const UL kDnxhdKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0e, 0x04, 0x03, 0x01, 0x15, 0x00, 0x06, 0x00}};

int64_t uintOr(const MetadataSet& s, const char* item, int64_t fallback) {
  return s.has(item) ? static_cast<int64_t>(s.getUInt(item)) : fallback;
}

uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// Needs the picture essence to be located first. A failed read can leave the buffer already
// resized, so go by the result and not by the frame's size.
bool readFrameZero(OpAtomReader& clip, std::vector<uint8_t>& frame) {
  const uint32_t size = clip.imageSize(0);
  if (size == 0) return false;
  frame.resize(size);
  return clip.readPictureFrame(0, frame.data(), size);
}

}  // namespace

OpAtomFileInfo::OpAtomFileInfo() {
  v_.bitrate = 1;
  v_.aspectNumerator = 0;
}

bool OpAtomFileInfo::open(const wchar_t* path) {
  try {
    if (path == nullptr) return false;
    OpAtomReader clip;
    if (!clip.open(std::filesystem::path(pathToUtf8(path)))) return false;
    std::string why;
    // The reason text is dropped here; the caller learns only success or failure.
    return analyse(clip, why);
  } catch (...) {
    return false;
  }
}

// Run this once per object: the channel list, stream ids and file names are appended to, not
// reset.
bool OpAtomFileInfo::analyse(OpAtomReader& clip, std::string& why) {
  try {
    if (clip.pictureDescriptors().empty()) {
      why = "no picture track";
      return false;
    }
    if (!takePicture(clip, why) || !takeSound(clip, why)) return false;
    v_.captions = clip.dataDescriptors().empty() ? 0 : 1;
    if (const MetadataSet* tc = clip.timecodeComponent()) {
      v_.timecode = static_cast<int32_t>(tc->has("StartTimecode") ? tc->getInt("StartTimecode") : 0);
      v_.dropFlag = tc->has("DropFrame") && tc->getBool("DropFrame") ? 1 : 0;
    }
    v_.duration = v_.essenceDuration = static_cast<int32_t>(clip.duration());
    v_.wrapper = 4;
    v_.bitrate = 0;
    // The AAF goes last, so it is the first name lost when getProperty cuts a long list.
    for (const auto* list : {&clip.picturePaths(), &clip.soundPaths(), &clip.dataPaths()})
      for (const std::filesystem::path& p : *list) clipFiles_.push_back(fromUtf8(p.string()));
    if (!clip.aafPath().empty()) clipFiles_.push_back(fromUtf8(clip.aafPath().string()));
    // An unknown codec doesn't stop takePicture, so the other values are filled in before the clip
    // is refused here.
    return v_.codec != -1;
  } catch (const mxf::Error& e) {
    why = e.what();
    return false;
  }
}

bool OpAtomFileInfo::takePicture(OpAtomReader& clip, std::string& why) {
  const MetadataSet& d = *clip.pictureDescriptors().front();
  const int64_t depth = d.isA("CDCIDescriptor") ? uintOr(d, "ComponentDepth", 0) : 0;
  v_.width = static_cast<int32_t>(d.getUInt("DisplayWidth"));
  v_.height = static_cast<int32_t>(d.getUInt("DisplayHeight"));
  const mxf::Rational rate = d.getRational("SampleRate");
  // A rate that is not positive, or above 1000 frames a second, no chain
  // can divide by.
  if (rate.numerator <= 0 || rate.denominator <= 0 || rate.numerator / rate.denominator > 1000) {
    why = "picture rate out of range";
    return false;
  }
  v_.rateNumerator = rate.numerator;
  v_.rateDenominator = rate.denominator;
  // Rounds to the nearest whole rate: 30000/1001 is 29.97, which gives 30.
  v_.timebase = static_cast<int32_t>(static_cast<float>(rate.numerator) / static_cast<float>(rate.denominator) + 0.5f);
  v_.interlaced = d.getUInt("FrameLayout") != 0 ? 1 : 0;
  // An interlaced descriptor's height is taken as that of one field, so 540 becomes 1080.
  v_.height <<= v_.interlaced;
  // Brings whole rates to the scale of the fractional ones: 25/1 becomes 25000/1000, while
  // 30000/1001 stays. dnxhdQuality below is given this scaled numerator.
  if (v_.rateDenominator == 1) {
    v_.rateNumerator *= 1000;
    v_.rateDenominator = 1000;
  }
  const UL coding = d.has("PictureCompression") ? d.getUL("PictureCompression") : UL{};
  const PictureCoding c = identifyPicture(coding, clip.essenceContainerLabel());
  v_.codec = c.codec;
  v_.quality = c.quality;
  v_.colorSpace = c.pixelFormat;
  if (c.codec == 3) v_.colorSpace = vc3PixelFormat(c.compressionId, static_cast<int32_t>(depth));
  if (c.codec == 2 || c.codec == 0) {
    if (!locatePictureEssence(clip, c.codec == 2 ? kDnxhdKey : kAvidPictureElementKey, kAvidPictureElementKey)) {
      why = "no picture essence";
      return false;
    }
    std::vector<uint8_t> frame;
    const bool read = readFrameZero(clip, frame);
    if (c.codec == 2) {
      // The compression id is the big-endian word at bytes 40 to 43, hence the 44-byte minimum. A
      // short or unread frame falls back to 1256 and does not fail the clip.
      const int32_t id = read && frame.size() >= 44 ? static_cast<int32_t>(be32(frame.data() + 40)) : 1256;
      // Avid's DNx coding label names DNxHR as well: its compression ids
      // (1270-1274) make the clip DNxHR.
      const bool dnxhr = dnxhrQuality(id) != -1;
      v_.codec = dnxhr ? 3 : 2;
      v_.quality = dnxhr ? dnxhrQuality(id) : dnxhdQuality(id, v_.rateNumerator);
      v_.colorSpace = vc3PixelFormat(id, static_cast<int32_t>(depth));
    } else {
      trv::ProResFrameHeader h;
      // There is no fallback here, as the size, interlacing and pixel format below come from this
      // header and replace the descriptor's values.
      if (!read || !trv::parseProResFrameHeader(frame.data(), static_cast<uint32_t>(frame.size()), &h)) {
        why = "no ProRes frame header in frame 0";
        return false;
      }
      v_.width = h.width;
      v_.height = h.height;
      v_.interlaced = h.interlaced ? 1 : 0;
      v_.colorSpace = h.pixelFormat;
    }
  }
  // Set only now, because a ProRes header may have changed the size. The ratio is left unreduced,
  // such as 1920:1080.
  v_.aspectNumerator = v_.width;
  v_.aspectDenominator = v_.height;
  if (v_.codec == -1) why = "unknown picture essence " + clip.essenceContainerLabel().toString();
  return true;
}

// A clip without sound tracks passes: the loop is skipped and the channel total stays 0.
bool OpAtomFileInfo::takeSound(OpAtomReader& clip, std::string& why) {
  // The most samples one frame carries: 2002 at the common rates, more at a
  // picture rate below 23.976 frames a second (rounded up; the rate is
  // positive by now).
  const int64_t mostSamples =
      std::max(kMostSamplesPerFrame, (int64_t{kSoundRate} * v_.rateDenominator + v_.rateNumerator - 1) / v_.rateNumerator);
  int64_t channels = 0;
  for (const MetadataSet* d : clip.soundDescriptors()) {
    const int64_t count = static_cast<int64_t>(d->getUInt("ChannelCount"));
    const int64_t bits = static_cast<int64_t>(d->getUInt("QuantizationBits"));
    const mxf::Rational r = d->getRational("AudioSampleRate");
    const int32_t sampleRate = r.denominator != 0 ? r.numerator / r.denominator : 0;
    if (sampleRate != kSoundRate) {
      why = "sound at " + std::to_string(sampleRate) + " Hz (48000 Hz only)";
      return false;
    }
    channels += count;
    // The byte limit shrinks as frames grow longer. At 15 frames a second a frame has 3200
    // samples, so 512512 / 3200 leaves 160 bytes, or 40 channels of 32 bits.
    if (bits <= 0 || bits > 32 || bits % 8 != 0 || count <= 0 || channels > kMaxClipChannels ||
        count * (bits / 8) > kMaxTrackFrameBytes / mostSamples) {
      why = "sound track of " + std::to_string(count) + " channels of " + std::to_string(bits) + " bits";
      return false;
    }
    v_.channelsPerTrack.push_back(static_cast<int32_t>(count));
    v_.bitsPerSample = static_cast<int32_t>(bits);
    v_.sampleRate = sampleRate;
    // A track's id is the number of tracks accepted before it.
    v_.audioStreamIds.push_back(v_.audioTracks++);
  }
  v_.audioChannels = static_cast<int32_t>(channels);
  v_.audioType = audioLayoutOf(v_.channelsPerTrack);
  if (channels != 0) {
    v_.endianness = 0;
    v_.audioCodec = 0;
  } else {
    v_.audioCodec = 2;
  }
  return true;
}

TRVStatus OpAtomFileInfo::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() != kPropOpAtomFiles) return kStatusUnsupportedProperty;
  trv::prop::OpAtomFiles answer;
  answer.count = static_cast<int32_t>(std::min<size_t>(clipFiles_.size(), trv::prop::kMaxOpAtomFiles));
  // These point into clipFiles_ and are not copies, so they hold only while this object lives and
  // its list is unchanged.
  for (int32_t i = 0; i < answer.count; ++i) answer.paths[i] = clipFiles_[static_cast<size_t>(i)].c_str();
  record->put(answer);
  return kStatusOk;
}

}  // namespace vorlan::opatom
