// The essence side of the legacy frame reader: the picture and sound
// descriptors, element reads and delivery, D-10 AES3 sound to PCM, and the
// timecodes and checksums of system items.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "mxf_internal.h"

namespace vorlan::op1a::legacy {

using mxf::MetadataSet;

namespace {

// ------------------------------------------------------------ label table

enum class Kind : uint8_t { Container, AvidContainer, Coding };

struct LabelMatch {
  Kind kind;
  uint8_t bytes[4];
  std::initializer_list<uint8_t> versions;
};

enum class Geometry : uint8_t { Fixed, ReadDefaults, ReadRequired };
enum class Subsampling : uint8_t { Fixed, Required, DefaultOne, HorizontalOnly };
enum class SizeRule : uint8_t { Fixed, Uncompressed1, Uncompressed2, Mpeg };

struct PictureRow {
  std::initializer_list<LabelMatch> matches;
  Geometry geometry;
  uint32_t storedWidth, storedHeight, displayWidth, displayHeight;
  int32_t displayYOffset;
  uint32_t hs, vs;
  int64_t frameSize;
  Subsampling subsampling = Subsampling::Fixed;
  uint32_t requiredDepth = 0;
  int32_t requiredLayout = -1;
  SizeRule rule = SizeRule::Fixed;
};

constexpr Kind C = Kind::Container, A = Kind::AvidContainer, P = Kind::Coding;

#define D10_FORMS(b14) {C, {0x01, b14, 0x01}, {0x01}}, {C, {0x01, b14, 0x02}, {0x01}}, {C, {0x01, b14, 0x7f}, {0x01, 0x02}}

const PictureRow kPictureRows[] = {
    {{{C, {0x02, 0x01, 0x01}, {1}}, {C, {0x02, 0x01, 0x02}, {1}}, {C, {0x02, 0x40, 0x01}, {1}}, {C, {0x02, 0x40, 0x02}, {1}}},
     Geometry::Fixed, 720, 480, 720, 480, 0, 4, 1, 120000},
    {{{C, {0x02, 0x02, 0x01}, {1}}, {C, {0x02, 0x02, 0x02}, {1}}}, Geometry::Fixed, 720, 576, 720, 576, 0, 2, 2, 144000},
    {{{C, {0x02, 0x41, 0x01}, {1}}, {C, {0x02, 0x41, 0x02}, {1}}}, Geometry::Fixed, 720, 576, 720, 576, 0, 4, 1, 144000},
    {{{C, {0x02, 0x50, 0x01}, {1}}, {C, {0x02, 0x50, 0x02}, {1}}}, Geometry::Fixed, 720, 480, 720, 480, 0, 2, 1, 240000},
    {{{C, {0x02, 0x51, 0x01}, {1}}, {C, {0x02, 0x51, 0x02}, {1}}}, Geometry::Fixed, 720, 576, 720, 576, 0, 2, 1, 288000},
    {{D10_FORMS(0x01), D10_FORMS(0x03), D10_FORMS(0x05)}, Geometry::Fixed, 720, 608, 720, 576, 32, 2, 1, 0},
    {{D10_FORMS(0x02), D10_FORMS(0x04), D10_FORMS(0x06)}, Geometry::Fixed, 720, 512, 720, 486, 26, 2, 1, 0},
    {{{C, {0x02, 0x60, 0x01}, {1}}, {C, {0x02, 0x60, 0x02}, {1}}, {C, {0x02, 0x61, 0x01}, {1}}, {C, {0x02, 0x61, 0x02}, {1}}},
     Geometry::Fixed, 1440, 1080, 1920, 1080, 0, 2, 1, 576000},
    {{{C, {0x02, 0x62, 0x01}, {1}}, {C, {0x02, 0x62, 0x02}, {1}}, {C, {0x02, 0x63, 0x01}, {1}}, {C, {0x02, 0x63, 0x02}, {1}}},
     Geometry::Fixed, 960, 720, 1280, 720, 0, 2, 1, 288000},
    {{{A, {0x02, 0x02}, {1}}, {P, {0x71, 0x08}, {0x0a}}}, Geometry::Fixed, 1920, 540, 1920, 540, 0, 2, 1, 606208},
    {{{A, {0x02, 0x03}, {1}}, {P, {0x71, 0x09}, {0x0a}}, {P, {0x71, 0x07}, {0x0a}}},
     Geometry::Fixed, 1920, 540, 1920, 540, 0, 2, 1, 917504},
    {{{A, {0x01, 0x02}, {1}}, {P, {0x71, 0x03}, {0x0a}}}, Geometry::Fixed, 1920, 1080, 1920, 1080, 0, 2, 1, 606208},
    {{{A, {0x01, 0x03}, {1}}, {P, {0x71, 0x04}, {0x0a}}, {P, {0x71, 0x01}, {0x0a}}},
     Geometry::Fixed, 1920, 1080, 1920, 1080, 0, 2, 1, 917504},
    {{{A, {0x01, 0x04}, {1}}, {P, {0x71, 0x13}, {0x0a}}}, Geometry::Fixed, 1920, 1080, 1920, 1080, 0, 2, 1, 188416},
    {{{A, {0x03, 0x03}, {1}}, {P, {0x71, 0x12}, {0x0a}}}, Geometry::Fixed, 1280, 720, 1280, 720, 0, 2, 1, 303104},
    {{{A, {0x03, 0x02}, {1}}, {P, {0x71, 0x11}, {0x0a}}, {P, {0x71, 0x10}, {0x0a}}},
     Geometry::Fixed, 1280, 720, 1280, 720, 0, 2, 1, 458752},
    {{{P, {0x71, 0x16}, {0x0d}}}, Geometry::Fixed, 1920, 1080, 1920, 1080, 0, 1, 1, 1835008},
    {{{P, {0x71, 0x19}, {0x0d}}}, Geometry::ReadDefaults, 0, 0, 0, 0, 0, 0, 0, 0, Subsampling::Required},
    {{{P, {0x71, 0x24}, {0x0a, 0x0d}}, {P, {0x71, 0x25}, {0x0a, 0x0d}}, {P, {0x71, 0x26}, {0x0a, 0x0d}},
      {P, {0x71, 0x27}, {0x0a, 0x0d}}, {P, {0x71, 0x28}, {0x0a, 0x0d}}},
     Geometry::ReadDefaults, 0, 0, 0, 0, 0, 0, 0, 0, Subsampling::DefaultOne},
    {{{P, {0x03, 0x01, 0x01, 0x00}, {0x07}}, {P, {0x03, 0x01, 0x01, 0x7f}, {0x0a}}, {P, {0x03, 0x01, 0x01, 0x02}, {0x0a}}},
     Geometry::ReadDefaults, 0, 0, 0, 0, 0, 0, 0, 0, Subsampling::HorizontalOnly},
    {{{C, {0x1c, 0x01, 0x00}, {0x0d}}}, Geometry::ReadRequired, 0, 0, 0, 0, 0, 0, 0, 0, Subsampling::Required},
    {{{C, {0x05, 0x01, 0x01}, {1}}, {C, {0x05, 0x01, 0x02}, {1}}, {C, {0x05, 0x01, 0x05}, {1}}, {C, {0x05, 0x01, 0x06}, {1}},
      {C, {0x05, 0x02, 0x00}, {1}}},
     Geometry::ReadRequired, 0, 0, 0, 0, 0, 0, 0, 0, Subsampling::Required, 0, -1, SizeRule::Uncompressed1},
    {{{C, {0x05, 0x02, 0x29}, {1}}, {C, {0x05, 0x02, 0x2a}, {1}}, {C, {0x05, 0x02, 0x39}, {1}}, {C, {0x05, 0x02, 0x3a}, {1}}},
     Geometry::ReadRequired, 0, 0, 0, 0, 0, 0, 0, 0, Subsampling::Required, 8, 3, SizeRule::Uncompressed2},
    {{{C, {0x10, 0x60, 0x01}, {0x01, 0x0a}}}, Geometry::ReadRequired, 0, 0, 0, 0, 0, 0, 0, 0, Subsampling::Required, 10},
    {{{C, {0x04, 0x60, 0x01}, {0x02}}}, Geometry::ReadRequired, 0, 0, 0, 0, 0, 0, 0, 0, Subsampling::Required, 8, -1,
     SizeRule::Mpeg},
};

#undef D10_FORMS

constexpr uint8_t kLabelPrefix[7] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01};
constexpr uint8_t kContainerBytes[5] = {0x0d, 0x01, 0x03, 0x01, 0x02};
constexpr uint8_t kCodingBytes[4] = {0x04, 0x01, 0x02, 0x02};
constexpr uint8_t kAvidContainer[14] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01,
                                        0x0e, 0x04, 0x03, 0x01, 0x02, 0x06};
constexpr uint8_t k10BitInterleaved[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a,
                                           0x04, 0x01, 0x02, 0x01, 0x01, 0x02, 0x02, 0x01};
constexpr uint8_t kResolutionId[16] = {0xa0, 0x24, 0x00, 0x60, 0x94, 0xeb, 0x75, 0xcb,
                                       0xce, 0x2a, 0xca, 0x4d, 0x51, 0xab, 0x11, 0xd3};
constexpr uint8_t kFrameSampleSize[16] = {0xa0, 0x24, 0x00, 0x60, 0x94, 0xeb, 0x75, 0xcb,
                                          0xce, 0x2a, 0xca, 0x50, 0x51, 0xab, 0x11, 0xd3};

bool versionIn(uint8_t v, std::initializer_list<uint8_t> versions) {
  return std::find(versions.begin(), versions.end(), v) != versions.end();
}

bool matches(const LabelMatch& m, const UL& container, const UL& coding) {
  const uint8_t* c = container.bytes.data();
  const uint8_t* p = coding.bytes.data();
  switch (m.kind) {
    case Kind::Container:
      return std::memcmp(c, kLabelPrefix, 7) == 0 && versionIn(c[7], m.versions) &&
             std::memcmp(c + 8, kContainerBytes, 5) == 0 && std::memcmp(c + 13, m.bytes, 3) == 0;
    case Kind::AvidContainer:
      return std::memcmp(c, kAvidContainer, 14) == 0 && std::memcmp(c + 14, m.bytes, 2) == 0;
    case Kind::Coding:
      return std::memcmp(p, kLabelPrefix, 7) == 0 && versionIn(p[7], m.versions) &&
             std::memcmp(p + 8, kCodingBytes, 4) == 0 && std::memcmp(p + 12, m.bytes, 4) == 0;
  }
  return false;
}

const PictureRow* pictureRow(const UL& container, const UL& coding) {
  for (const PictureRow& row : kPictureRows)
    for (const LabelMatch& m : row.matches)
      if (matches(m, container, coding)) return &row;
  return nullptr;
}

// ------------------------------------------------------------ item reads

const mxf::MetadataItem* privateItem(const MetadataSet& set, const uint8_t (&key)[16]) {
  for (const mxf::MetadataItem& i : set.items())
    if (std::memcmp(i.key.bytes.data(), key, 16) == 0) return &i;
  return nullptr;
}

int readInt32Item(const mxf::MetadataItem& i, int32_t* out) {
  if (i.value.size() != 4) return 0;
  *out = static_cast<int32_t>((uint32_t{i.value[0]} << 24) | (uint32_t{i.value[1]} << 16) |
                              (uint32_t{i.value[2]} << 8) | i.value[3]);
  return 1;
}

int64_t eightBitFrameSize(uint32_t hs, uint32_t vs, uint32_t width, uint32_t height) {
  if (hs == 0 || vs == 0) return 0;
  return static_cast<int64_t>((2.0 / (hs * vs) + 1.0) * width * height + 0.5);
}

int readFileDescriptor(const MetadataSet& d, MXFTrack* track, EssenceTrack* essenceTrack) {
  if (track->essenceContainerLabel == UL{} && d.has("ContainerFormat"))
    CHK_ORET(attempt([&] { track->essenceContainerLabel = d.getUL("ContainerFormat"); }));
  CHK_ORET(attempt([&] { essenceTrack->sampleRate = normalise_rate(d.getRational("SampleRate")); }));
  essenceTrack->containerDuration = -1;
  if (d.has("EssenceLength")) CHK_ORET(attempt([&] { essenceTrack->containerDuration = d.getInt("EssenceLength"); }));
  return 1;
}

int readPictureGeometry(const MetadataSet& d, const PictureRow& row, VideoTrackInfo* v) {
  CHK_ORET(attempt([&] {
    v->frameHeight = static_cast<uint32_t>(d.getUInt("StoredHeight"));
    v->frameWidth = static_cast<uint32_t>(d.getUInt("StoredWidth"));
  }));
  if (row.geometry == Geometry::ReadDefaults) {
    if (v->frameHeight == 0) v->frameHeight = 1080;
    if (v->frameWidth == 0) v->frameWidth = 1440;
  }
  v->displayHeight = v->frameHeight;
  v->displayWidth = v->frameWidth;
  v->displayXOffset = v->displayYOffset = 0;
  CHK_ORET(attempt([&] {
    if (d.has("DisplayHeight")) v->displayHeight = static_cast<uint32_t>(d.getUInt("DisplayHeight"));
    if (d.has("DisplayWidth")) v->displayWidth = static_cast<uint32_t>(d.getUInt("DisplayWidth"));
    if (d.has("DisplayYOffset")) v->displayYOffset = static_cast<int32_t>(d.getInt("DisplayYOffset"));
    if (d.has("DisplayXOffset")) v->displayXOffset = static_cast<int32_t>(d.getInt("DisplayXOffset"));
  }));
  switch (row.subsampling) {
    case Subsampling::Fixed:
      break;
    case Subsampling::Required:
      CHK_ORET(attempt([&] {
        v->horizSubsampling = static_cast<uint32_t>(d.getUInt("HorizontalSubsampling"));
        v->vertSubsampling = static_cast<uint32_t>(d.getUInt("VerticalSubsampling"));
      }));
      break;
    case Subsampling::DefaultOne:
      CHK_ORET(attempt([&] {
        v->horizSubsampling = d.has("HorizontalSubsampling") ? static_cast<uint32_t>(d.getUInt("HorizontalSubsampling")) : 1;
        v->vertSubsampling = d.has("VerticalSubsampling") ? static_cast<uint32_t>(d.getUInt("VerticalSubsampling")) : 1;
      }));
      break;
    case Subsampling::HorizontalOnly:
      CHK_ORET(attempt([&] { v->horizSubsampling = static_cast<uint32_t>(d.getUInt("HorizontalSubsampling")); }));
      v->vertSubsampling = 0;
      break;
  }
  return 1;
}

int uncompressedFrameSize(const MetadataSet& d, const PictureRow& row, const MXFTrack& track, EssenceTrack* e) {
  const VideoTrackInfo& v = track.video;
  const mxf::MetadataItem* resolution = privateItem(d, kResolutionId);
  const mxf::MetadataItem* sampleSize = privateItem(d, kFrameSampleSize);
  const auto takeAvidSize = [&]() -> int {
    int32_t size = 0;
    CHK_ORET(readInt32Item(*sampleSize, &size));
    CHK_ORET(size > 0);
    e->frameSize = size;
    CHK_ORET(attempt([&] { e->imageStartOffset = static_cast<uint32_t>(d.getUInt("ImageStartOffset")); }));
    return 1;
  };
  if (row.rule == SizeRule::Uncompressed1 && resolution != nullptr) {
    CHK_ORET(v.componentDepth == 8);
    int32_t id = 0;
    CHK_ORET(readInt32Item(*resolution, &id));
    if (id != 170) {
      e->frameSize = 0;
      return 1;
    }
    CHK_ORET(sampleSize != nullptr);
    return takeAvidSize();
  }
  if (row.rule == SizeRule::Uncompressed2 && sampleSize != nullptr) return takeAvidSize();
  if (v.componentDepth == 8) {
    e->frameSize = eightBitFrameSize(v.horizSubsampling, v.vertSubsampling, v.frameWidth, v.frameHeight);
    return 1;
  }
  CHK_ORET(std::memcmp(track.pictureEssenceCodingLabel.bytes.data(), k10BitInterleaved, 16) == 0);
  CHK_ORET(v.frameWidth % 6 == 0);
  e->frameSize = static_cast<int64_t>(v.frameWidth / 6) * v.frameHeight * 16;
  return 1;
}

}  // namespace

Rational normalise_rate(Rational rate) {
  if (rate.numerator == 2997 && rate.denominator == 100) return {30000, 1001};
  return rate;
}

// ------------------------------------------------------------ descriptors

int process_cdci_descriptor(const MetadataSet& d, MXFTrack* track, EssenceTrack* essenceTrack) {
  VideoTrackInfo& v = track->video;
  CHK_ORET(readFileDescriptor(d, track, essenceTrack));
  CHK_ORET(attempt([&] { v.aspectRatio = d.getRational("ImageAspectRatio"); }));
  CHK_ORET(attempt([&] {
    if (d.has("ComponentDepth")) v.componentDepth = static_cast<uint32_t>(d.getUInt("ComponentDepth"));
    if (d.has("PictureCompression")) track->pictureEssenceCodingLabel = d.getUL("PictureCompression");
  }));
  const bool hasLayout = d.has("FrameLayout");
  if (hasLayout) CHK_ORET(attempt([&] { v.frameLayout = static_cast<uint32_t>(d.getUInt("FrameLayout")); }));

  const PictureRow* row = pictureRow(track->essenceContainerLabel, track->pictureEssenceCodingLabel);
  if (row == nullptr) {
    LEGACY_LOG_ERROR("Unsupported essence type, in %s:%d\n", __FILE__, __LINE__);
    return 0;
  }
  if (row->geometry == Geometry::Fixed) {
    v.frameWidth = row->storedWidth;
    v.frameHeight = row->storedHeight;
    v.displayWidth = row->displayWidth;
    v.displayHeight = row->displayHeight;
    v.displayXOffset = 0;
    v.displayYOffset = row->displayYOffset;
    v.horizSubsampling = row->hs;
    v.vertSubsampling = row->vs;
    essenceTrack->frameSize = row->frameSize;
    return 1;
  }
  CHK_ORET(hasLayout);
  CHK_ORET(readPictureGeometry(d, *row, &v));
  if (row->requiredDepth != 0) CHK_ORET(v.componentDepth == row->requiredDepth);
  if (row->requiredLayout >= 0) CHK_ORET(v.frameLayout == static_cast<uint32_t>(row->requiredLayout));
  essenceTrack->frameSize = 0;
  switch (row->rule) {
    case SizeRule::Fixed:
      break;
    case SizeRule::Uncompressed1:
    case SizeRule::Uncompressed2:
      CHK_ORET(uncompressedFrameSize(d, *row, *track, essenceTrack));
      break;
    case SizeRule::Mpeg:
      if (v.frameLayout != 0 && v.frameHeight / 16 == (v.displayHeight + 15) / 16) v.displayHeight *= 2;
      break;
  }
  return 1;
}

int process_sound_descriptor(const MetadataSet& d, MXFTrack* track, EssenceTrack* essenceTrack) {
  AudioTrackInfo& a = track->audio;
  CHK_ORET(readFileDescriptor(d, track, essenceTrack));
  CHK_ORET(attempt([&] { a.samplingRate = d.getRational("AudioSampleRate"); }));
  CHK_ORET(a.samplingRate.numerator != 0 && a.samplingRate.denominator != 0);
  CHK_ORET(attempt([&] { a.channelCount = static_cast<uint32_t>(d.getUInt("ChannelCount")); }));
  // No sound track carries more channels; larger counts are damage.
  CHK_ORET(a.channelCount <= kMaxTrackChannels);
  CHK_ORET(attempt([&] { a.bitsPerSample = static_cast<uint32_t>(d.getUInt("QuantizationBits")); }));
  CHK_ORET(a.bitsPerSample != 0);
  a.blockAlign = static_cast<uint16_t>(a.channelCount * ((a.bitsPerSample + 7) / 8));
  essenceTrack->frameSize = -1;
  return 1;
}

int process_wav_descriptor(const MetadataSet& d, MXFTrack* track, EssenceTrack* essenceTrack) {
  AudioTrackInfo& a = track->audio;
  CHK_ORET(process_sound_descriptor(d, track, essenceTrack));
  CHK_ORET(attempt([&] { a.blockAlign = static_cast<uint16_t>(d.getUInt("BlockAlign")); }));
  const Rational fr = essenceTrack->frameRate;
  if (fr.numerator > 0 && fr.denominator > 0 && a.samplingRate.denominator > 0) {
    // Rates and block align from the file reach 78 bits in the product; a
    // size that is no byte count stays unknown (variable).
    const __int128 size = static_cast<__int128>(a.samplingRate.numerator) * fr.denominator * a.blockAlign /
                          (static_cast<__int128>(a.samplingRate.denominator) * fr.numerator);
    essenceTrack->frameSize = size >= 0 && size <= INT64_MAX ? static_cast<int64_t>(size) : -1;
  }
  return 1;
}

// ------------------------------------------------------------ elements

int get_essence_track_with_track_number(const std::vector<EssenceTrack>& tracks, uint32_t trackNumber) {
  for (size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i].trackNumber == trackNumber) return static_cast<int>(i);
  return -1;
}

int read_frame(MXFReader* reader, FrameListener* listener, int trackIndex, uint64_t frameSize, uint8_t** buffer,
               uint64_t* bufferSize) {
  const EssenceTrack& essenceTrack = reader->essenceReader->tracks[static_cast<size_t>(trackIndex)];
  mxf::File* file = reader->mxfFile.get();
  CHK_ORET(frameSize <= kMaxElementLength);
  *buffer = nullptr;
  const auto failed = [&] {
    listener->release_buffer(listener, static_cast<uint32_t>(trackIndex), buffer);
    return 0;
  };
  if (essenceTrack.imageStartOffset == 0) {
    CHK_ORET(listener->allocate_buffer(listener, static_cast<uint32_t>(trackIndex), buffer,
                                       static_cast<uint32_t>(frameSize)));
    if (!mxf_read_bytes(file, *buffer, frameSize)) {
      LEGACY_LOG_ERROR("'%s' failed, in %s:%d\n", "mxf_file_read(mxfFile, *buffer, frameSize)", __FILE__, __LINE__);
      return failed();
    }
    *bufferSize = frameSize;
    return 1;
  }
  CHK_ORET(frameSize > essenceTrack.imageStartOffset);
  if (reader->buffer.size() < frameSize) reader->buffer.resize(static_cast<size_t>(frameSize));
  if (!mxf_read_bytes(file, reader->buffer.data(), frameSize)) {
    LEGACY_LOG_ERROR("'%s' failed, in %s:%d\n", "mxf_file_read(mxfFile, reader->buffer, frameSize)", __FILE__, __LINE__);
    return failed();
  }
  const uint64_t size = frameSize - essenceTrack.imageStartOffset;
  if (!listener->allocate_buffer(listener, static_cast<uint32_t>(trackIndex), buffer, static_cast<uint32_t>(size))) {
    LEGACY_LOG_ERROR("'%s' failed, in %s:%d\n", "listener->allocate_buffer(listener, trackIndex, buffer, size)",
                     __FILE__, __LINE__);
    return failed();
  }
  std::memcpy(*buffer, reader->buffer.data() + essenceTrack.imageStartOffset, static_cast<size_t>(size));
  *bufferSize = size;
  return 1;
}

int send_frame(MXFReader* reader, FrameListener* listener, int trackIndex, uint8_t* buffer, uint64_t dataSize,
               int64_t frameNumber) {
  CHK_ORET(trackIndex >= 0 && static_cast<size_t>(trackIndex) < reader->clip.tracks.size() &&
           static_cast<size_t>(trackIndex) < reader->essenceReader->tracks.size());
  const MXFTrack& track = reader->clip.tracks[static_cast<size_t>(trackIndex)];
  const EssenceTrack& essenceTrack = reader->essenceReader->tracks[static_cast<size_t>(trackIndex)];
  uint64_t size = dataSize;
  if ((essenceTrack.trackNumber >> 24) == 0x06 && ((essenceTrack.trackNumber >> 8) & 0xff) == 0x10)
    CHK_ORET(convert_aes_to_pcm(track.audio.channelCount, track.audio.bitsPerSample, buffer, dataSize, &size));
  CHK_ORET(listener->receive_frame(listener, static_cast<uint32_t>(trackIndex), buffer, static_cast<uint32_t>(size),
                                   frameNumber));
  return 1;
}

int convert_aes_to_pcm(uint32_t channelCount, uint32_t bitsPerSample, uint8_t* buffer, uint64_t bufferSize,
                       uint64_t* pcmSize) {
  CHK_ORET(bufferSize >= 4);
  const uint32_t sampleCount = buffer[1] | (uint32_t{buffer[2]} << 8);
  const uint8_t validFlags = buffer[3];
  uint32_t aes3ChannelCount = 0;
  for (int c = 0; c < 8; ++c) aes3ChannelCount += (validFlags >> c) & 1u;
  CHK_ORET(channelCount <= aes3ChannelCount);
  // The track's sound is read on as channelCount samples of bitsPerSample / 8
  // bytes: a width of no whole bytes would be read as other samples.
  CHK_ORET(bitsPerSample % 8 == 0);
  const uint32_t blockAlign = (bitsPerSample + 7) / 8;
  CHK_ORET(blockAlign >= 1 && blockAlign <= 3);
  CHK_ORET(sampleCount == (bufferSize - 4) / 32);
  // The output never overtakes the input: 8 channels of at most 3 bytes
  // from each 32-byte sample.
  uint8_t* out = buffer;
  for (uint32_t s = 0; s < sampleCount; ++s) {
    const uint8_t* in = buffer + 4 + size_t{s} * 32;
    uint8_t sample[32];
    std::memcpy(sample, in, 32);
    // The track's channels are the first valid ones: channels flagged
    // beyond its count are not its sound.
    uint32_t taken = 0;
    for (int c = 0; c < 8 && taken < channelCount; ++c) {
      if (!((validFlags >> c) & 1u)) continue;
      ++taken;
      const uint8_t* sub = sample + c * 4;
      const uint32_t word = sub[0] | (uint32_t{sub[1]} << 8) | (uint32_t{sub[2]} << 16) | (uint32_t{sub[3]} << 24);
      const uint32_t audio = (word >> 4) & 0xFFFFFF;
      for (uint32_t b = 0; b < blockAlign; ++b) *out++ = static_cast<uint8_t>(audio >> (8 * (3 - blockAlign + b)));
    }
  }
  *pcmSize = static_cast<uint64_t>(out - buffer);
  return 1;
}

namespace {

MXFTimecode decode12M(const uint8_t* b) {
  MXFTimecode t;
  t.isDropFrame = (b[0] >> 6) & 1;
  t.frame = (b[0] & 0x0f) + ((b[0] >> 4) & 3) * 10;
  t.sec = (b[1] & 0x0f) + ((b[1] >> 4) & 7) * 10;
  t.min = (b[2] & 0x0f) + ((b[2] >> 4) & 7) * 10;
  t.hour = (b[3] & 0x0f) + ((b[3] >> 4) & 3) * 10;
  return t;
}

uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

constexpr uint8_t kGcSystemItem[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                                       0x0d, 0x01, 0x03, 0x01, 0x14, 0x02, 0x01, 0x00};
constexpr uint8_t kSdtiSystemPack[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01,
                                         0x0d, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00};
// System item values are small; longer ones are refused.
constexpr uint64_t kMaxSystemItemLength = 1u << 20;

}  // namespace

int is_system_item_key(const UL* key) {
  return std::memcmp(key->bytes.data(), kGcSystemItem, 16) == 0 ||
         std::memcmp(key->bytes.data(), kSdtiSystemPack, 16) == 0;
}

int extract_system_item_info(MXFReader* reader, const UL* key, uint64_t len, int64_t position) {
  mxf::File* file = reader->mxfFile.get();
  CHK_ORET(len <= kMaxSystemItemLength);
  if (std::memcmp(key->bytes.data(), kSdtiSystemPack, 16) == 0) {
    if (len < 57) {
      CHK_ORET(mxf_skip(file, len));
      return 1;
    }
    uint8_t pack[57];
    CHK_ORET(mxf_read_bytes(file, pack, sizeof pack));
    if ((pack[0] & 0x20) && pack[23] == 0x81)
      CHK_ORET(add_system_item_timecode(reader, SYSTEM_ITEM_SDTI_CREATION_TIMECODE, 0, position, decode12M(pack + 24)));
    if ((pack[0] & 0x10) && pack[40] == 0x81)
      CHK_ORET(add_system_item_timecode(reader, SYSTEM_ITEM_SDTI_USER_TIMECODE, 0, position, decode12M(pack + 41)));
    CHK_ORET(mxf_skip(file, len - sizeof pack));
    return 1;
  }
  // GC system item: a local set of 2-byte tags and lengths.
  std::vector<uint8_t> value(static_cast<size_t>(len));
  CHK_ORET(mxf_read_bytes(file, value.data(), value.size()));
  size_t at = 0;
  while (at < value.size()) {
    const size_t remaining = value.size() - at;
    if (remaining < 5) break;
    const uint32_t tag = be16(&value[at]);
    const uint32_t itemLen = be16(&value[at + 2]);
    CHK_ORET(itemLen <= remaining - 4);
    const uint8_t* item = &value[at + 4];
    if (tag == 0x0102 || tag == 0xFFFF) {
      CHK_ORET(itemLen >= 8);
      const uint32_t count = be32(item), size = be32(item + 4);
      CHK_ORET(size == (tag == 0x0102 ? 8u : 4u));
      CHK_ORET(count <= (itemLen - 8) / size);
      if (tag == 0x0102) {
        for (uint32_t i = 0; i < count; ++i)
          CHK_ORET(add_system_item_timecode(reader, SYSTEM_ITEM_TC_ARRAY_TIMECODE, static_cast<int>(i), position,
                                            decode12M(item + 8 + size_t{i} * 8)));
      } else {
        reader->archiveCRC32.assign(count, 0);
        for (uint32_t i = 0; i < count; ++i) reader->archiveCRC32[i] = be32(item + 8 + size_t{i} * 4);
      }
    }
    at += 4 + itemLen;
  }
  return 1;
}

}  // namespace vorlan::op1a::legacy
