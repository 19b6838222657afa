#include "op1a_file_info.h"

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

bool Op1aFileInfo::open(const wchar_t* path) {
  if (path == nullptr) return false;
  Op1aReader core;
  if (!core.open(std::filesystem::path(path))) return false;
  return analyse(core);
}

bool Op1aFileInfo::analyse(Op1aReader& core) {
  try {
    if (core.pictureDescriptors().empty()) return false;
    takePicture(core);
    takeSound(core);
    takeTimecode(core);
    wrapper_ = 2;
    if (core.hasAs11Scheme() && core.headerMetadata() != nullptr) {
      auto* dpp = new DPPInfo(*core.headerMetadata(), timecode_, afd_ == 255 || afd_ < 1 ? 0 : afd_);
      if (dpp->isComplete()) {
        wrapper_ = 3;
        trv::safeRelease(&dppInfo_);
        dppInfo_ = dpp;
      } else {
        dpp->release();
      }
    }
    pictureTrackId_ = core.pictureTrackId();
    dataTrackId_ = core.dataTrackId();
    timecodeTrackId_ = core.timecodeTrackId();
    return codec_ != -1;
  } catch (const std::exception&) {
    return false;
  }
}

void Op1aFileInfo::takePicture(Op1aReader& core) {
  const MetadataSet& d = *core.pictureDescriptors().front();
  if (d.has("ActiveFormatDescriptor")) afd_ = static_cast<int32_t>((d.getUInt("ActiveFormatDescriptor") >> 3) & 0x1f);
  width_ = static_cast<int32_t>(uintOr(d, "DisplayWidth", uintOr(d, "StoredWidth", uintOr(d, "SampledWidth", 0))));
  height_ = static_cast<int32_t>(uintOr(d, "DisplayHeight", uintOr(d, "StoredHeight", uintOr(d, "SampledHeight", 0))));
  if (d.has("ColorPrimaries")) colorPrimaries_ = primariesCode(d.getUL("ColorPrimaries")[13]);
  if (d.has("TransferCharacteristic")) transfer_ = shiftedCode(d.getUL("TransferCharacteristic")[13], 13);
  if (d.has("CodingEquations")) matrix_ = shiftedCode(d.getUL("CodingEquations")[13], 6);
  interlaced_ = d.has("FrameLayout") && d.getUInt("FrameLayout") != 0 ? 1 : 0;
  const int64_t dominance = uintOr(d, "FieldDominance", -1);
  fieldDominance_ = dominance == 1 ? 1 : dominance == 2 ? 6 : (dominance < 0 && !interlaced_) ? 0 : -1;
  height_ <<= interlaced_;
  if (d.has("ImageAspectRatio")) {
    const mxf::Rational a = d.getRational("ImageAspectRatio");
    aspectNumerator_ = a.numerator;
    aspectDenominator_ = a.denominator;
  }
  if (d.has("SampleRate")) {
    const mxf::Rational r = d.getRational("SampleRate");
    rateNumerator_ = r.numerator;
    rateDenominator_ = r.denominator;
  }
  // A picture rate that is not positive or above 1000 frames per second is
  // no rate the engine can divide by: the file is not taken.
  if (rateNumerator_ <= 0 || rateDenominator_ <= 0 || rateNumerator_ / rateDenominator_ > 1000)
    throw mxf::Error("picture rate out of range");
  timebase_ = static_cast<int32_t>(float(rateNumerator_) / float(rateDenominator_) + 0.5f);
  captions_ = core.fileDescriptors().empty() ? 0 : 1;
  if (rateDenominator_ == 1) {
    rateNumerator_ *= 1000;
    rateDenominator_ = 1000;
  }
  EssenceClass in;
  in.width = width_;
  in.height = height_;
  in.interlaced = interlaced_;
  const EssenceClass out = classifyEssence(core, in, rateNumerator_, rateDenominator_);
  codec_ = out.codec;
  quality_ = out.quality;
  colorSpace_ = out.pixelFormat;
  width_ = out.width;
  height_ = out.height;
  interlaced_ = out.interlaced;
  layoutCode_ = out.layoutCode;
  if (d.isA("CDCIDescriptor") && d.has("ColorRange") && d.has("ComponentDepth")) {
    const int64_t depth = static_cast<int64_t>(d.getUInt("ComponentDepth"));
    const int64_t range = static_cast<int64_t>(d.getUInt("ColorRange"));
    if (depth >= 8 && depth <= 32) {
      const int64_t scale = int64_t{1} << (depth - 8);
      colorRange_ = range == 224 * scale + 1 ? 0 : range == 256 * scale ? 1 : -1;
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
    t.firstChannel = audioChannels_;
    audioChannels_ += t.channels;
    if (d->has("SoundCompression") && mxf::equalIgnoringVersion(d->getUL("SoundCompression"), kAacCompression)) {
      audioCodec_ = 1;
      t.kind = 0;
    } else {
      audioCodec_ = 0;
      const UL c = d->has("ContainerFormat") ? d->getUL("ContainerFormat") : UL{};
      t.kind = isD10Container(c) ? 2 : isWrapping(c, 0x03) ? 0 : isWrapping(c, 0x01) ? 1 : -1;
    }
    const TrackLabels labels = readTrackLabels(*d, t.channels, soundfieldGroups_);
    channelTypes_.insert(channelTypes_.end(), labels.channelTypes.begin(), labels.channelTypes.end());
    t.language = labels.language;
    bitsPerSample_ = static_cast<int32_t>(uintOr(*d, "QuantizationBits", 0));
    if (d->has("AudioSampleRate")) {
      const mxf::Rational r = d->getRational("AudioSampleRate");
      sampleRate_ = r.denominator != 0 ? r.numerator / r.denominator : 0;
    }
    t.id = core.soundTrackId(index);
    if (static_cast<size_t>(index) < core.soundTrackNames().size()) t.name = core.soundTrackNames()[index];
    tracks_.push_back(t);
    ++index;
  }
  bool allStereo = true, allMono = true;
  for (const Track& t : tracks_) {
    allStereo = allStereo && t.channels == 2;
    allMono = allMono && t.channels == 1;
  }
  if (tracks_.size() == 1 && tracks_[0].channels > 2) audioType_ = 65538;
  else if (allStereo) audioType_ = 65537;
  else if (allMono) audioType_ = 42;
  else audioType_ = 65539;
  endianness_ = 0;
}

void Op1aFileInfo::takeTimecode(Op1aReader& core) {
  const MetadataSet* tc = core.timecodeComponent();
  int64_t length = -1;
  if (tc != nullptr) {
    timecode_ = static_cast<int32_t>(tc->has("StartTimecode") ? tc->getInt("StartTimecode") : 0);
    dropFlag_ = tc->has("DropFrame") && tc->getBool("DropFrame") ? 1 : 0;
    if (tc->has("ComponentLength")) length = tc->getInt("ComponentLength");
  }
  duration_ = length >= 0 && length < INT32_MAX ? static_cast<int32_t>(length) : static_cast<int32_t>(core.duration());
}

int32_t Op1aFileInfo::getStreamId(int32_t type, int32_t index) {
  switch (type) {
    case 1: return pictureTrackId_;
    case 2: return index >= 0 && static_cast<size_t>(index) < tracks_.size() ? static_cast<int32_t>(tracks_[index].id) : -1;
    case 3: return dataTrackId_;
    case 4: return timecodeTrackId_;
    default: return -1;
  }
}

const char* Op1aFileInfo::getStreamName(int32_t type, int32_t index) {
  if (type != 2 || index < 0 || static_cast<size_t>(index) >= tracks_.size() || tracks_[index].language.empty())
    return nullptr;
  return tracks_[index].language.c_str();
}

const char* Op1aFileInfo::getTrackName(int32_t i) {
  return i >= 0 && static_cast<size_t>(i) < tracks_.size() ? tracks_[i].name.c_str() : "";
}

int32_t Op1aFileInfo::getChannelType(int32_t i) {
  return i >= 0 && static_cast<size_t>(i) < channelTypes_.size() ? channelTypes_[i] : -1;
}

int32_t Op1aFileInfo::getChannelsInTrack(int32_t i) {
  return i >= 0 && static_cast<size_t>(i) < tracks_.size() ? tracks_[i].channels : 0;
}

TRVStatus Op1aFileInfo::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() != kPropAudioTrack) return kStatusUnsupportedProperty;
  auto track = record->get<trv::prop::AudioTrack>();
  auto* p = &track;
  if (p->index < 0 || static_cast<size_t>(p->index) >= tracks_.size()) return kStatusNoSuchTrack;
  const Track& t = tracks_[p->index];
  p->channels = t.channels;
  p->byteOrder = endianness_;
  p->reserved16 = 0;
  p->bitsPerSample = bitsPerSample_;
  p->compressed = audioCodec_;
  p->trackKind = t.kind;
  // The channel table holds 32 entries; a wider track keeps its first 32.
  const int32_t n = std::min(t.channels, trv::prop::kAudioTrackMapEntries);
  for (int32_t c = 0; c < n; ++c)
    if (static_cast<size_t>(t.firstChannel + c) < channelTypes_.size()) p->map[c] = channelTypes_[t.firstChannel + c];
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
