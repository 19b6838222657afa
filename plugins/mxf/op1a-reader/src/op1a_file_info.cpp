#include "op1a_file_info.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "channel_labels.h"
#include "dpp_info.h"
#include "essence_classification.h"
#include "op1a_reader.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"
#include "trv/status.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/error.h"

namespace vorlan::op1a {
namespace {

using mxf::MetadataSet;
using mxf::UL;

constexpr int64_t kMaxTrackChannels = 1024;

// Byte 13 of a colour label mapped to the engine's colour enumerations.
int32_t primariesCode(uint8_t b) {
  static constexpr int32_t map[9] = {0, 2, 3, 4, 5, 7, 8, 9, 6};
  return b >= 1 && b <= 8 ? map[b] : 0;
}
int32_t shiftedCode(uint8_t b, uint8_t last) { return b >= 1 && b <= last ? b + 1 : 0; }

int64_t uintOr(const MetadataSet& s, const char* item, int64_t fallback) {
  return s.has(item) ? static_cast<int64_t>(s.getUInt(item)) : fallback;
}

bool isD10Container(const UL& c) {
  static constexpr uint8_t prefix[14] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x00, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x01};
  for (int i = 0; i < 14; ++i)
    if (i != 7 && c[i] != prefix[i]) return false;
  return true;
}

bool isWrapping(const UL& c, uint8_t kind) {
  static constexpr uint8_t prefix[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x00,
                                         0x0d, 0x01, 0x03, 0x01, 0x02, 0x06, 0x00, 0x00};
  for (int i = 0; i < 16; ++i)
    if (i != 7 && i != 14 && c[i] != prefix[i]) return false;
  return c[14] == kind && (c[15] == 0x00 || c[15] == 0x01);
}

const UL kAacCompression{{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x04, 0x02, 0x02, 0x02, 0x03, 0x03, 0x01, 0x00}};

}  // namespace

Op1aFileInfo::Op1aFileInfo() {
  v_.afd = 255;
  v_.streamValue = -1;
  v_.colorPrimaries = v_.transfer = v_.matrix = -1;
  v_.gamma = FLT_MAX;
  v_.leftPadding = v_.rightPadding = v_.topPadding = v_.bottomPadding = INT32_MAX;
  v_.missingTrackName = "";
}

bool Op1aFileInfo::open(const wchar_t* path) {
  if (path == nullptr) return false;
  Op1aReader core;
  if (!core.open(std::filesystem::path(vorlan::pathToUtf8(path)), true)) return false;
  return analyse(core);
}

int32_t Op1aFileInfo::getQuality() {
  settleClass();
  return v_.quality;
}

int32_t Op1aFileInfo::getBitrate() {
  settleClass();
  return v_.bitrate;
}

void Op1aFileInfo::settleClass() {
  std::call_once(classSettled_, [this] {
    if (!classPending_) return;
    Op1aReader core;
    try {
      if (core.open(path_)) settleIndexedClass(core, class_);
    } catch (const std::exception&) {
    }
    v_.quality = class_.quality;
    v_.bitrate = class_.layoutCode;
  });
}

bool Op1aFileInfo::analyse(Op1aReader& core) {
  try {
    if (core.pictureDescriptors().empty()) return false;
    takePicture(core);
    takeSound(core);
    takeTimecode(core);
    v_.wrapper = 2;
    if (core.hasAs11Scheme() && core.headerMetadata() != nullptr) {
      auto* dpp = new DPPInfo(*core.headerMetadata(), v_.timecode, v_.afd == 255 || v_.afd < 1 ? 0 : v_.afd);
      if (dpp->isComplete()) {
        v_.wrapper = 3;
        trv::safeRelease(&dppInfo_);
        dppInfo_ = dpp;
      } else {
        dpp->release();
      }
    }
    v_.videoStreamId = core.pictureTrackId();
    v_.streamId3 = core.dataTrackId();
    v_.streamId4 = core.timecodeTrackId();
    return v_.codec != -1;
  } catch (const std::exception&) {
    return false;
  }
}

void Op1aFileInfo::takePicture(Op1aReader& core) {
  const MetadataSet& d = *core.pictureDescriptors().front();
  if (d.has("ActiveFormatDescriptor")) v_.afd = static_cast<int32_t>((d.getUInt("ActiveFormatDescriptor") >> 3) & 0x1f);
  v_.width = static_cast<int32_t>(uintOr(d, "DisplayWidth", uintOr(d, "StoredWidth", uintOr(d, "SampledWidth", 0))));
  v_.height = static_cast<int32_t>(uintOr(d, "DisplayHeight", uintOr(d, "StoredHeight", uintOr(d, "SampledHeight", 0))));
  if (d.has("ColorPrimaries")) v_.colorPrimaries = primariesCode(d.getUL("ColorPrimaries")[13]);
  if (d.has("TransferCharacteristic")) v_.transfer = shiftedCode(d.getUL("TransferCharacteristic")[13], 13);
  if (d.has("CodingEquations")) v_.matrix = shiftedCode(d.getUL("CodingEquations")[13], 6);
  v_.interlaced = d.has("FrameLayout") && d.getUInt("FrameLayout") != 0 ? 1 : 0;
  const int64_t dominance = uintOr(d, "FieldDominance", -1);
  v_.fieldDominance = dominance == 1 ? 1 : dominance == 2 ? 6 : (dominance < 0 && !v_.interlaced) ? 0 : -1;
  v_.height <<= v_.interlaced;
  if (d.has("ImageAspectRatio")) {
    const mxf::Rational a = d.getRational("ImageAspectRatio");
    v_.aspectNumerator = a.numerator;
    v_.aspectDenominator = a.denominator;
  }
  if (d.has("SampleRate")) {
    const mxf::Rational r = d.getRational("SampleRate");
    v_.rateNumerator = r.numerator;
    v_.rateDenominator = r.denominator;
  }
  // A picture rate that is not positive or above 1000 frames per second is
  // no rate the engine can divide by: the file is not taken.
  if (v_.rateNumerator <= 0 || v_.rateDenominator <= 0 || v_.rateNumerator / v_.rateDenominator > 1000)
    throw mxf::Error("picture rate out of range");
  v_.timebase = static_cast<int32_t>(float(v_.rateNumerator) / float(v_.rateDenominator) + 0.5f);
  v_.captions = core.fileDescriptors().empty() ? 0 : 1;
  if (v_.rateDenominator == 1) {
    v_.rateNumerator *= 1000;
    v_.rateDenominator = 1000;
  }
  EssenceClass in;
  in.width = v_.width;
  in.height = v_.height;
  in.interlaced = v_.interlaced;
  EssenceClass out = classifyEssence(core, in, v_.rateNumerator, v_.rateDenominator);
  if (needsIndex(out)) {
    if (core.indexPutOff()) {
      classPending_ = true;
      path_ = core.file()->path();
    } else {
      settleIndexedClass(core, out);
    }
  }
  class_ = out;
  v_.codec = out.codec;
  v_.quality = out.quality;
  v_.colorSpace = out.pixelFormat;
  v_.width = out.width;
  v_.height = out.height;
  v_.interlaced = out.interlaced;
  v_.bitrate = out.layoutCode;
  if (d.isA("CDCIDescriptor") && d.has("ColorRange") && d.has("ComponentDepth")) {
    const int64_t depth = static_cast<int64_t>(d.getUInt("ComponentDepth"));
    const int64_t range = static_cast<int64_t>(d.getUInt("ColorRange"));
    if (depth >= 8 && depth <= 32) {
      const int64_t scale = int64_t{1} << (depth - 8);
      v_.colorRange = range == 224 * scale + 1 ? 0 : range == 256 * scale ? 1 : -1;
    }
  }
}

void Op1aFileInfo::takeSound(Op1aReader& core) {
  int32_t index = 0;
  for (MetadataSet* d : core.soundDescriptors()) {
    Track t;
    const int64_t channels = uintOr(*d, "ChannelCount", 0);
    // More channels than any sound track carries: not a file to take.
    if (channels > kMaxTrackChannels) throw mxf::Error("sound track with too many channels");
    t.channels = static_cast<int32_t>(channels);
    t.firstChannel = v_.audioChannels;
    v_.audioChannels += t.channels;
    if (d->has("SoundCompression") && mxf::equalIgnoringVersion(d->getUL("SoundCompression"), kAacCompression)) {
      v_.audioCodec = 1;
      t.kind = 0;
    } else {
      v_.audioCodec = 0;
      const UL c = d->has("ContainerFormat") ? d->getUL("ContainerFormat") : UL{};
      t.kind = isD10Container(c) ? 2 : isWrapping(c, 0x03) ? 0 : isWrapping(c, 0x01) ? 1 : -1;
    }
    const TrackLabels labels = readTrackLabels(*d, t.channels, soundfieldGroups_);
    v_.channelTypes.insert(v_.channelTypes.end(), labels.channelTypes.begin(), labels.channelTypes.end());
    t.language = labels.language;
    const auto bits = static_cast<int32_t>(uintOr(*d, "QuantizationBits", 0));
    if (index > 0 && bits != v_.bitsPerSample) soundWidthsAgree_ = false;
    v_.bitsPerSample = bits;
    if (d->has("AudioSampleRate")) {
      const mxf::Rational r = d->getRational("AudioSampleRate");
      v_.sampleRate = r.denominator != 0 ? r.numerator / r.denominator : 0;
    }
    t.id = core.soundTrackId(index);
    if (static_cast<size_t>(index) < core.soundTrackNames().size()) t.name = core.soundTrackNames()[index];
    tracks_.push_back(t);
    ++index;
  }
  for (const Track& t : tracks_) {
    v_.channelsPerTrack.push_back(t.channels);
    v_.audioStreamIds.push_back(static_cast<int32_t>(t.id));
    v_.trackNames.push_back(t.name);
  }
  v_.audioTracks = static_cast<int32_t>(tracks_.size());
  v_.audioType = audioLayoutOf(v_.channelsPerTrack);
  v_.endianness = 0;
}

void Op1aFileInfo::takeTimecode(Op1aReader& core) {
  const MetadataSet* tc = core.timecodeComponent();
  int64_t length = -1;
  if (tc != nullptr) {
    v_.timecode = static_cast<int32_t>(tc->has("StartTimecode") ? tc->getInt("StartTimecode") : 0);
    v_.dropFlag = tc->has("DropFrame") && tc->getBool("DropFrame") ? 1 : 0;
    if (tc->has("ComponentLength")) length = tc->getInt("ComponentLength");
  }
  const bool lengthKnown = length >= 0 && length < INT32_MAX;
  // No length in the header (a file still being written leaves it unknown):
  // the index counts the frames. A file without a usable index, such as a
  // long-GOP file cut off before the footer that holds it, has no frame
  // that can be found: it is not taken, rather than taken as a file of no
  // frames, nor, when its closed header names a length, as a file of that
  // many frames. Frame 0 has been looked for by now: an index still put
  // off found it through the random index pack of a finished file, and is
  // left for the first question that needs it.
  if ((!lengthKnown || !core.indexPutOff()) && core.rowCount() == 0)
    throw mxf::Error("no index to count the frames by");
  v_.duration = v_.essenceDuration = static_cast<int32_t>(lengthKnown ? length : core.duration());
}

const char* Op1aFileInfo::getStreamName(int32_t type, int32_t index) {
  if (type != 2 || index < 0 || static_cast<size_t>(index) >= tracks_.size() || tracks_[index].language.empty())
    return nullptr;
  return tracks_[index].language.c_str();
}

TRVStatus Op1aFileInfo::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() != kPropAudioTrack) return kStatusUnsupportedProperty;
  auto track = record->get<trv::prop::AudioTrack>();
  auto* p = &track;
  if (p->index < 0 || static_cast<size_t>(p->index) >= tracks_.size()) return kStatusNoSuchTrack;
  const Track& t = tracks_[p->index];
  p->channels = t.channels;
  p->byteOrder = v_.endianness;
  p->reserved16 = 0;
  p->bitsPerSample = v_.bitsPerSample;
  p->compressed = v_.audioCodec;
  p->trackKind = t.kind;
  // The channel table holds 32 entries; a wider track keeps its first 32.
  const int32_t n = std::min(t.channels, trv::prop::kAudioTrackMapEntries);
  for (int32_t c = 0; c < n; ++c)
    if (static_cast<size_t>(t.firstChannel + c) < v_.channelTypes.size()) p->map[c] = v_.channelTypes[t.firstChannel + c];
  record->put(track);
  return kStatusOk;
}

Op1aFileInfo::~Op1aFileInfo() { trv::safeRelease(&dppInfo_); }

TRVStatus Op1aFileInfo::getDPPInfo(TRVDPPInfo** out) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  if (dppInfo_ == nullptr) return kStatusUnsupportedFile;
  dppInfo_->addRef();
  *out = dppInfo_;
  return kStatusOk;
}

}  // namespace vorlan::op1a
