#include "sound_tracks.h"

#include <algorithm>

#include "content_packages.h"
#include "labels.h"
#include "track_format.h"
#include "writer_context.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/data_model.h"

namespace vorlan::op1a {
namespace {

using mxf::label;

// One AES3 channel-status block: 24 bytes, byte 0 first.
constexpr uint32_t kChannelStatusBytes = 24;

struct ChannelTag {
  const char* label;
  const char* symbol;
};
const ChannelTag kChannelTags[] = {
    {"LeftAudioChannel", "chL"},          {"RightAudioChannel", "chR"},
    {"CenterAudioChannel", "chC"},        {"LFEAudioChannel", "chLFE"},
    {"LeftSurroundAudioChannel", "chLs"}, {"RightSurroundAudioChannel", "chRs"},
    {"LeftSideSurroundAudioChannel", "chLss"}, {"RightSideSurroundAudioChannel", "chRss"},
    {"LeftRearSurroundAudioChannel", "chLsr"}, {"RightRearSurroundAudioChannel", "chRsr"},
    {"LeftCenterAudioChannel", "chLc"},   {"RightCenterAudioChannel", "chRc"},
};

struct GroupRow {
  std::vector<const char*> channels;
  const char* group;
  const char* symbol;
};
const GroupRow kGroups[] = {
    {{"LeftAudioChannel", "CenterAudioChannel", "RightAudioChannel", "LeftSurroundAudioChannel",
      "RightSurroundAudioChannel", "LFEAudioChannel"}, "_51SoundfieldGroup", "sg51"},
    {{"LeftAudioChannel", "CenterAudioChannel", "RightAudioChannel", "LeftSideSurroundAudioChannel",
      "RightSideSurroundAudioChannel", "LeftRearSurroundAudioChannel", "RightRearSurroundAudioChannel",
      "LFEAudioChannel"}, "_71DSSoundfieldGroup", "sg71"},
    {{"LeftAudioChannel", "LeftCenterAudioChannel", "CenterAudioChannel", "RightCenterAudioChannel",
      "RightAudioChannel", "LeftSurroundAudioChannel", "RightSurroundAudioChannel", "LFEAudioChannel"},
     "_71SDSSoundfieldGroup", "sgSDS"},
    {{"LeftAudioChannel", "RightAudioChannel", "CenterAudioChannel", "LeftSideSurroundAudioChannel",
      "RightSideSurroundAudioChannel", "CenterSurroundAudioChannel", "LFEAudioChannel"}, "_61SoundfieldGroup", "sg61"},
    {{"CenterAudioChannel"}, "_10MonauralSoundfieldGroup", "sgM"},
    {{"LeftAudioChannel", "RightAudioChannel"}, "SMPTEST20678StandardStereo", "sgST"},
};

std::u16string channelTagSymbol(const mxf::UL& channel) {
  for (const ChannelTag& t : kChannelTags)
    if (label(t.label) == channel) return toUtf16(std::string_view(t.symbol));
  return {};
}

std::u16string groupTagSymbol(const mxf::UL& group) {
  for (const GroupRow& g : kGroups)
    if (label(g.group) == group) return toUtf16(std::string_view(g.symbol));
  return {};
}

// Descriptor items common to the PCM descriptors.
void soundItems(mxf::MetadataSet& d, const WriterContext& c, uint32_t sampleRate, uint32_t channels, uint32_t bits) {
  d.setRational("SampleRate", c.editRate());
  d.setRational("AudioSampleRate", {static_cast<int32_t>(sampleRate), 1});
  d.setUInt("ChannelCount", channels);
  d.setUInt("QuantizationBits", bits);
  d.setBool("Locked", true);
  d.setInt("AudioReferenceLevel", 0);
}

class PcmTrack final : public Track {
 public:
  explicit PcmTrack(const TrackRequest& r)
      : Track(TrackKind::Sound, r.format),
        sampleRate_(static_cast<uint32_t>(r.sampleRate)),
        bits_(static_cast<uint32_t>(r.bitsPerSample)),
        channels_(static_cast<uint32_t>(r.channels)),
        labels_(r.channelLabels),
        language_(r.language) {}

  uint32_t blockAlign() const { return channels_ * (bits_ / 8); }

  void registerElement(WriterContext& context) override {
    context_ = &context;
    setElement(mxf::essenceKey(format_ == kFormatPcmBwf ? "WaveFrameWrappedSoundElement" : "AES3FrameWrappedSoundElement"),
               true, context.elementsOfKind(TrackKind::Sound));
    context.packages().declareAudio(elementIndex_, key_, blockAlign(), samplesPerFrameCadence(context.editRate()));
    context.index().declareElement(elementIndex_, true, false, false);
  }

  bool writeSample(const uint8_t* data, size_t size, int8_t, int8_t, uint8_t) override {
    const uint32_t align = blockAlign();
    if (align == 0) return false;
    const uint32_t frames = static_cast<uint32_t>(size / align);
    if (frames == 0) return true;
    if (!context_->packages().addElementData(elementIndex_, data, static_cast<size_t>(frames) * align, frames))
      return false;
    return flush();
  }

  RangeWrite writeRuns(const std::vector<FileRange>& runs) override {
    if (!context_->packages().addElementRuns(elementIndex_, runs)) return RangeWrite::NotTaken;
    return flush() ? RangeWrite::Written : RangeWrite::Failed;
  }

  mxf::MetadataSet& createDescriptor(mxf::HeaderMetadata& header) override {
    mxf::MetadataSet& d = header.create(format_ == kFormatPcmBwf ? "WAVEPCMDescriptor" : "AES3PCMDescriptor");
    d.setUL("ContainerFormat", essenceContainerLabel());
    soundItems(d, *context_, sampleRate_, channels_, bits_);
    d.setUInt("BlockAlign", blockAlign());
    d.setUInt("AverageBytesPerSecond", channels_ * sampleRate_ * (bits_ / 8));
    if (format_ != kFormatPcmBwf) {
      // Arrays, as every array item is coded: a mode byte and a 24-byte
      // status block per channel.
      d.setRecordArray("ChannelStatusMode", 1, std::vector<uint8_t>(channels_, 1));
      std::vector<uint8_t> status(kChannelStatusBytes * channels_, 0);
      for (uint32_t ch = 0; ch < channels_; ++ch) status[kChannelStatusBytes * ch] = 0x85;
      d.setRecordArray("FixedChannelStatusData", kChannelStatusBytes, status);
    }
    descriptor_ = &d;
    if (std::none_of(labels_.begin(), labels_.end(), isZero)) addAudioChannelLabels(labels_, header, d, language_);
    return d;
  }

  mxf::UL essenceContainerLabel() const override {
    return label(format_ == kFormatPcmBwf ? "MXFGCFrameWrappedBroadcastWaveAudioData" : "MXFGCFrameWrappedAES3AudioData");
  }

 private:
  uint32_t sampleRate_, bits_, channels_;
  std::vector<mxf::UL> labels_;
  std::string language_;
};

// The D-10 sound element: every frame's samples of up to 8 channels packed
// into one AES3 element, the cadence's count of samples per frame.
class Aes3Track final : public Track {
 public:
  Aes3Track(const TrackRequest& r, const mxf::UL& container)
      : Track(TrackKind::Sound, r.format),
        container_(container),
        sampleRate_(static_cast<uint32_t>(r.sampleRate)),
        channels_(static_cast<uint32_t>(r.channels)),
        bits_(static_cast<uint32_t>(r.bitsPerSample)),
        labels_(r.channelLabels),
        language_(r.language) {}

  void registerElement(WriterContext& context) override {
    context_ = &context;
    setElement(mxf::essenceKey("_8ChAES3Element"), true, 1);
    cadence_ = samplesPerFrameCadence(context.editRate());
    // Every element takes the slot of the cadence's largest one (its key
    // and length too): elements one sample shorter leave room for a fill
    // item, so that the edit units keep one size where no KAG evens them.
    const uint32_t most = static_cast<uint32_t>(*std::max_element(cadence_.begin(), cadence_.end()));
    context.packages().declareWhole(elementIndex_, key_, static_cast<uint32_t>(16 + 4 + aes3ElementSize(most)));
    context.index().declareElement(elementIndex_, true, false, false);
    // The element of the first frame begins with two silent samples.
    buffer_.assign(2 * frameBytes(), 0);
    buffered_ = 2;
  }

  bool writeSample(const uint8_t* data, size_t size, int8_t, int8_t, uint8_t) override {
    if (channels_ == 0 || channels_ > 8 || bits_ < 8) return false;
    size_t n = size / frameBytes();
    bool ok = true;
    while (n > 0) {
      const uint32_t expected = static_cast<uint32_t>(cadence_[written_ % cadence_.size()]);
      const size_t take = std::min<size_t>(expected - buffered_, n);
      buffer_.insert(buffer_.end(), data, data + take * frameBytes());
      data += take * frameBytes();
      buffered_ += static_cast<uint32_t>(take);
      n -= take;
      if (buffered_ == expected) {
        const std::vector<uint8_t> element = packAES3Element(buffer_.data(), channels_, expected, bits_);
        context_->packages().addElementData(elementIndex_, element.data(), element.size(), 1);
        ok = flush() && ok;
        ++written_;
        buffer_.clear();
        buffered_ = 0;
      }
    }
    return ok;
  }

  void finishSamples() override {
    if (buffered_ == 0 || frameBytes() == 0) return;
    const uint32_t expected = static_cast<uint32_t>(cadence_[written_ % cadence_.size()]);
    buffer_.resize(static_cast<size_t>(expected) * frameBytes(), 0);
    const std::vector<uint8_t> element = packAES3Element(buffer_.data(), channels_, expected, bits_);
    context_->packages().addElementData(elementIndex_, element.data(), element.size(), 1);
    buffered_ = 0;
    ++written_;
  }

  mxf::MetadataSet& createDescriptor(mxf::HeaderMetadata& header) override {
    mxf::MetadataSet& d = header.create("SoundDescriptor");
    d.setUL("ContainerFormat", container_);
    soundItems(d, *context_, sampleRate_, channels_, bits_);
    descriptor_ = &d;
    if (std::none_of(labels_.begin(), labels_.end(), isZero)) addAudioChannelLabels(labels_, header, d, language_);
    return d;
  }

  mxf::UL essenceContainerLabel() const override { return container_; }

 private:
  size_t frameBytes() const { return channels_ * (bits_ / 8); }

  mxf::UL container_;
  uint32_t sampleRate_, channels_, bits_;
  std::vector<mxf::UL> labels_;
  std::string language_;
  std::vector<int32_t> cadence_;
  std::vector<uint8_t> buffer_;
  uint32_t buffered_ = 0;
  uint64_t written_ = 0;
};

}  // namespace

std::unique_ptr<Track> makeSoundTrack(const TrackRequest& request, WriterContext& context) {
  if (request.format == kFormatPcmAes3 || request.format == kFormatPcmBwf) return std::make_unique<PcmTrack>(request);
  if (request.format == kFormatD10Aes3) return std::make_unique<Aes3Track>(request, context.containerLabel());
  return nullptr;
}

bool soundFieldGroupFor(const std::vector<mxf::UL>& channels, mxf::UL& group) {
  for (const GroupRow& g : kGroups) {
    if (g.channels.size() != channels.size()) continue;
    bool same = true;
    for (size_t i = 0; i < channels.size() && same; ++i) same = label(g.channels[i]) == channels[i];
    if (same) {
      group = label(g.group);
      return true;
    }
  }
  return false;
}

void addAudioChannelLabels(const std::vector<mxf::UL>& channels, mxf::HeaderMetadata& header,
                           mxf::MetadataSet& descriptor, const std::string& language) {
  if (channels.empty()) return;
  mxf::UL group;
  const bool grouped = soundFieldGroupFor(channels, group);
  const std::u16string spoken = toUtf16(std::string_view(language));
  mxf::Uuid groupLink{};
  if (grouped) {
    mxf::MetadataSet& g = header.create("SoundfieldGroupLabelSubDescriptor");
    groupLink = mxf::randomUuid();
    g.setUuid("MCALinkID", groupLink);
    g.setUL("MCALabelDictionaryID", group);
    g.setString("MCATagSymbol", groupTagSymbol(group));
    if (!language.empty()) g.setString("RFC5646SpokenLanguage", spoken);
    descriptor.appendRef("SubDescriptors", g);
  }
  for (size_t i = 0; i < channels.size(); ++i) {
    mxf::MetadataSet& c = header.create("AudioChannelLabelSubDescriptor");
    c.setUL("MCALabelDictionaryID", channels[i]);
    c.setString("MCATagSymbol", channelTagSymbol(channels[i]));
    c.setUuid("MCALinkID", mxf::randomUuid());
    c.setUInt("MCAChannelID", static_cast<uint32_t>(i + 1));
    if (!language.empty()) c.setString("RFC5646SpokenLanguage", spoken);
    if (grouped) c.setUuid("SoundfieldGroupLinkID", groupLink);
    descriptor.appendRef("SubDescriptors", c);
  }
}

size_t aes3ElementSize(uint32_t frames) { return 4 + 32 * static_cast<size_t>(frames); }

std::vector<uint8_t> packAES3Element(const uint8_t* samples, uint32_t channels, uint32_t frames, uint32_t bits) {
  if (samples == nullptr || channels == 0 || frames == 0 || bits == 0 || channels > 8) return {};
  std::vector<uint8_t> out(aes3ElementSize(frames), 0);
  out[1] = static_cast<uint8_t>(frames);
  out[2] = static_cast<uint8_t>(frames >> 8);
  out[3] = static_cast<uint8_t>((1u << channels) - 1);
  const uint32_t bytes = bits / 8;
  const uint32_t used = std::min<uint32_t>(bytes, 3);
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t ch = 0; ch < 8; ++ch) {
      uint8_t* sub = out.data() + 4 + 32 * static_cast<size_t>(i) + 4 * ch;
      if (ch >= channels || bytes == 0) {
        sub[0] = static_cast<uint8_t>(ch);
        continue;
      }
      // The sample's top bytes become a 24-bit value V.
      const uint8_t* s = samples + (static_cast<size_t>(i) * channels + ch) * bytes;
      uint32_t v = 0;
      for (uint32_t k = 0; k < used; ++k) v |= uint32_t{s[bytes - used + k]} << (8 * (3 - used + k));
      const uint32_t word = ch + (i == 0 && ch == 0 ? 8u : 0u) + 16u * v;
      for (int k = 0; k < 4; ++k) sub[k] = static_cast<uint8_t>(word >> (8 * k));
    }
  }
  return out;
}

}  // namespace vorlan::op1a
