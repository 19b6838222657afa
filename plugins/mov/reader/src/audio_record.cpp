// The audio record of a sound track: sample format, channels and labels,
// byte order, AAC configuration and the track's name.
#include <algorithm>
#include <cstring>

#include "movie_description.h"
#include "saturate.h"
#include "vorlan/bitstream/bit_reader.h"
#include "vorlan/mp4/mp4_atom.h"

namespace vorlan::mov {

using mp4::MP4Error;

namespace {

struct Layout {
  uint16_t number;
  std::vector<int32_t> labels;
};

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> table = {
      {100, {3}}, {101, {1, 2}}, {102, {1, 2}}, {103, {38, 39}}, {104, {204, 205}}, {105, {206, 207}},
      {106, {1, 2}}, {107, {200, 206, 207, 203}}, {108, {1, 2, 5, 6}}, {109, {1, 2, 5, 6, 3}},
      {110, {1, 2, 5, 6, 3, 9}}, {111, {1, 2, 5, 6, 3, 9, 35, 36}}, {112, {1, 2, 33, 34, 13, 15, 16, 18}},
      {113, {1, 2, 3}}, {114, {3, 1, 2}}, {115, {1, 2, 3, 9}}, {116, {3, 1, 2, 9}}, {117, {1, 2, 3, 5, 6}},
      {118, {1, 2, 5, 6, 3}}, {119, {1, 3, 2, 5, 6}}, {120, {3, 1, 2, 5, 6}}, {121, {1, 2, 3, 4, 5, 6}},
      {122, {1, 2, 5, 6, 3, 4}}, {123, {1, 3, 2, 5, 6, 4}}, {124, {3, 1, 2, 5, 6, 4}},
      {125, {1, 2, 3, 4, 5, 6, 9}}, {126, {1, 2, 3, 4, 5, 6, 7, 8}}, {127, {3, 7, 8, 1, 2, 5, 6, 4}},
      {128, {1, 2, 3, 4, 5, 6, 33, 34}}, {129, {1, 2, 5, 6, 3, 4, 7, 8}}, {130, {1, 2, 3, 4, 5, 6, 38, 39}},
      {131, {1, 2, 9}}, {132, {1, 2, 5, 6}}, {133, {1, 2, 4}}, {134, {1, 2, 4, 9}}, {135, {1, 2, 4, 5, 6}},
      {136, {1, 2, 3, 4}}, {137, {1, 2, 3, 4, 9}}, {138, {1, 2, 5, 6, 4}}, {139, {1, 2, 5, 6, 3, 9}},
      {140, {1, 2, 5, 6, 3, 33, 34}}, {141, {3, 1, 2, 5, 6, 9}}, {142, {3, 1, 2, 5, 6, 9, 4}},
      {143, {3, 1, 2, 5, 6, 33, 34}}, {144, {3, 1, 2, 5, 6, 33, 34, 9}},
      {145, {1, 2, 3, 14, 10, 11, 5, 6, 13, 15, 35, 36, 44, 9, 4, 37}},
      {146, {1, 2, 3, 14, 10, 11, 5, 6, 13, 15, 35, 36, 44, 9, 4, 37, 7, 8, 40, 41, 45}},
      {148, {1, 2, 5, 6, 3, 7, 8}}, {149, {3, 4}}, {150, {1, 3, 2}}, {151, {1, 3, 2, 9}}, {152, {1, 3, 2, 4}},
      {153, {1, 2, 9, 4}}, {154, {1, 3, 2, 9, 4}}, {155, {1, 3, 2, 5, 6, 9}}, {156, {1, 3, 2, 5, 6, 33, 34}},
      {157, {1, 3, 2, 5, 6, 4, 9}}, {158, {1, 3, 2, 5, 6, 4, 12}}, {159, {1, 3, 2, 5, 6, 4, 14}},
      {160, {1, 3, 2, 5, 6, 4, 33, 34}}, {161, {1, 3, 2, 5, 6, 4, 7, 8}}, {162, {1, 3, 2, 5, 6, 4, 10, 11}},
      {163, {1, 3, 2, 5, 6, 4, 35, 36}}, {164, {1, 3, 2, 5, 6, 4, 13, 15}}, {165, {1, 3, 2, 5, 6, 4, 9, 12}},
      {166, {1, 3, 2, 5, 6, 4, 9, 14}}, {167, {1, 3, 2, 5, 6, 4, 12, 14}}, {168, {3, 1, 2, 4}},
      {169, {3, 1, 2, 9, 4}}, {170, {7, 8, 1, 2, 5, 6}}, {171, {3, 1, 2, 33, 34, 12}}, {172, {3, 9, 1, 2, 33, 34}},
      {173, {7, 8, 1, 2, 5, 6, 4}}, {174, {3, 1, 2, 33, 34, 12, 4}}, {175, {3, 9, 1, 2, 33, 34, 4}},
      {176, {7, 3, 8, 1, 2, 5, 6}}, {177, {7, 3, 8, 1, 2, 5, 6, 4}}, {178, {7, 8, 1, 2, 5, 6, 33, 34}},
      {179, {7, 3, 8, 1, 2, 5, 9, 6}}, {180, {7, 8, 1, 2, 5, 6, 33, 34, 4}}, {181, {7, 3, 8, 1, 2, 5, 9, 6, 4}},
      {182, {3, 1, 2, 5, 6, 4, 9}}, {183, {3, 1, 2, 5, 6, 33, 34, 4}},
  };
  return table;
}

int32_t sampleRateOfIndex(uint32_t x) {
  static const int32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
  return x < 13 ? kRates[x] : 0;
}

uint32_t indexOfFrequency(uint32_t f) {
  static const uint32_t kBounds[11] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};
  for (uint32_t i = 0; i < 11; ++i)
    if (f >= kBounds[i]) return i;
  return 11;
}

void readAudioSpecificConfig(const uint8_t* config, uint32_t length, AudioRecord& r) {
  bitstream::NalBitReader b;
  bitstream::nalBitReaderInit(&b, config, length);
  uint32_t objectType = bitstream::nalBitReaderGetBits(&b, 5);
  if (objectType == 31) objectType = 32 + bitstream::nalBitReaderGetBits(&b, 6);
  r.aacObjectType = static_cast<int32_t>(objectType);
  uint32_t x = bitstream::nalBitReaderGetBits(&b, 4);
  if (x == 15) x = indexOfFrequency(bitstream::nalBitReaderGetBits(&b, 24));
  r.sampleRate = sampleRateOfIndex(x);
  static const int32_t kChannels[16] = {0, 1, 2, 3, 4, 5, 6, 8, 2, 3, 4, 7, 8, 24, 8, 12};
  r.channels = kChannels[bitstream::nalBitReaderGetBits(&b, 4) & 15];
  const uint32_t kept = std::min<uint32_t>(length, sizeof r.audioSpecificConfig);
  std::memcpy(r.audioSpecificConfig, config, kept);
  r.audioSpecificConfigLength = static_cast<int32_t>(kept);
}

void readChannelLayout(FileBytes& bytes, const mp4::MP4Atom* chan, AudioRecord& r) {
  if (chan->GetSize() < 16) return;
  const uint64_t p = chan->GetStart() + 8;
  const uint32_t tag = bytes.u32(p + 4);
  if (tag == 0) {
    const uint32_t n = bytes.u32(p + 12);
    // Descriptions beyond the 32 labels, or beyond the box, are not read.
    const uint64_t fit = (chan->GetSize() - 16) / 20;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>({n, 32, fit}));
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t label = bytes.u32(p + 16 + 20 * k);
      r.channelLabels[k] = static_cast<int32_t>(label);
      if ((label & 0xFFFF0000u) == 0x10000u) r.hasDiscreteLabels = 1;
    }
  } else if (tag == 0x10000) {
    // A channel bitmap: bit k set is the channel labelled k + 1, in bit order.
    const uint32_t bitmap = bytes.u32(p + 8);
    uint32_t k = 0;
    for (uint32_t bit = 0; bit < 32 && k < 32; ++bit)
      if (bitmap & (1u << bit)) r.channelLabels[k++] = static_cast<int32_t>(bit + 1);
  } else {
    const auto labels = expandChannelLayoutTag(tag);
    for (size_t k = 0; k < labels.size() && k < 32; ++k) r.channelLabels[k] = labels[k];
  }
}

template <typename T, typename Read>
T withDefault(T fallback, Read read) {
  try {
    return read();
  } catch (const MP4Error&) {
    return fallback;
  }
}

}  // namespace

bool isReadableSound(const AudioRecord& r) {
  switch (r.sampleEntryType) {
    case fourCC("twos"):
    case fourCC("sowt"):
    case fourCC("raw "):
    case fourCC("in24"):
    case fourCC("ulaw"):
    case fourCC("alaw"): return true;
    case fourCC("lpcm"): return r.floatingPoint == 0;
    case fourCC("mp4a"): return r.aacObjectType > 0;  // MP3 in "mp4a" carries no AAC configuration
    default: return false;
  }
}

std::optional<PlainAacLc> plainAacLc(const AudioRecord& r) {
  const uint8_t* c = r.audioSpecificConfig;
  const int32_t length = r.audioSpecificConfigLength;
  if (!r.compressed || (length != 2 && length != 5)) return std::nullopt;
  const uint32_t objectType = c[0] >> 3, rateIndex = ((c[0] & 7u) << 1) | (c[1] >> 7);
  const uint32_t channels = (c[1] >> 3) & 15u;
  if (objectType != 2 || rateIndex < 3 || rateIndex > 5 || channels < 1 || channels > 6 || (c[1] & 7u) != 0)
    return std::nullopt;
  // The sync extension 0x2B7, object type 5 (SBR), its present flag clear.
  if (length == 5 && !(((uint32_t{c[2]} << 3) | (c[3] >> 5)) == 0x2B7 && (c[3] & 0x1Fu) == 5 && (c[4] >> 7) == 0))
    return std::nullopt;
  return PlainAacLc{sampleRateOfIndex(rateIndex), static_cast<int32_t>(channels)};
}

std::vector<int32_t> expandChannelLayoutTag(uint32_t tag) {
  const uint32_t number = tag >> 16;
  const uint32_t count = tag & 0xFFFF;
  for (const auto& l : layouts())
    if (l.number == number) return l.labels.size() == count ? l.labels : std::vector<int32_t>{};
  return {};
}

AudioRecord buildAudioRecord(mp4::MP4File& file, uint32_t i, int32_t trackId, uint32_t entry) {
  FileBytes bytes(file);
  AudioRecord r;
  r.trackId = trackId;
  r.sampleEntryType = entry;
  const uint32_t id = static_cast<uint32_t>(trackId);
  r.sampleRate = withDefault<int32_t>(48000, [&] {
    return saturatingInt(file.GetTrackFloatProperty(id, "mdia.minf.stbl.stsd.*[0].sampleRate"));
  });
  r.channels = withDefault<int32_t>(2, [&] {
    return static_cast<int32_t>(file.GetTrackIntegerProperty(id, "mdia.minf.stbl.stsd.*[0].channels"));
  });
  const uint64_t version = file.GetTrackIntegerProperty(id, "mdia.minf.stbl.stsd.*[0].soundVersion");
  if (version < 2) {
    r.bigEndian = entry == fourCC("sowt") ? 0 : 1;
    r.bitsPerSample = withDefault<int32_t>(16, [&] {
      return static_cast<int32_t>(file.GetTrackIntegerProperty(id, "mdia.minf.stbl.stsd.*[0].sampleSize"));
    });
  } else if (version == 2) {
    r.bitsPerSample = withDefault<int32_t>(16, [&] {
      return static_cast<int32_t>(file.GetTrackIntegerProperty(id, "mdia.minf.stbl.stsd.*[0].constBitsPerChannel"));
    });
    r.bigEndian = withDefault<int32_t>(0, [&] {
      return static_cast<int32_t>(file.GetTrackIntegerProperty(id, "mdia.minf.stbl.stsd.*[0].formatSpecificFlag") & 2);
    });
  }
  if (entry == fourCC("in24")) r.bitsPerSample = 24;
  if ((entry == fourCC("twos") || entry == fourCC("sowt")) && r.bitsPerSample == 8) r.signedBytes = 1;
  if (entry == fourCC("ulaw") || entry == fourCC("alaw")) {
    r.companding = entry == fourCC("ulaw") ? 1 : 2;
    r.bitsPerSample = 16;
    r.bigEndian = 0;
  }
  if (version == 2) {
    const uint64_t flags = withDefault<uint64_t>(0, [&] {
      return file.GetTrackIntegerProperty(id, "mdia.minf.stbl.stsd.*[0].formatSpecificFlag");
    });
    r.floatingPoint = (flags & 1) != 0 ? 1 : 0;
  }

  const std::string base = "moov.trak[" + std::to_string(i) + "].mdia.minf.stbl.stsd.*";
  mp4::MP4Atom* chan = file.FindAtom((base + ".chan").c_str());
  mp4::MP4Atom* esds = file.FindAtom((base + ".esds").c_str());
  if (file.FindAtom((base + ".wave").c_str()) != nullptr) {
    if (mp4::MP4Atom* enda = file.FindAtom((base + ".wave.enda").c_str()))
      r.bigEndian = (bytes.u16(enda->GetStart() + 8) & 0xFF) == 1 ? 0 : 1;
    if (chan == nullptr) chan = file.FindAtom((base + ".wave.chan").c_str());
    if (esds == nullptr) esds = file.FindAtom((base + ".wave.esds").c_str());
  }
  if (chan != nullptr) readChannelLayout(bytes, chan, r);

  if (entry == fourCC("mp4a")) {
    r.compressed = 1;
    r.aacObjectType = -1;
    r.bitsPerSample = 16;
    if (esds != nullptr && esds->GetSize() >= 4) {
      const uint64_t n = std::min<uint64_t>(esds->GetSize() - 4, sizeof r.esds);
      bytes.bytes(esds->GetStart() + 12, r.esds, n);
      r.esdsLength = static_cast<int32_t>(n);
    }
    std::unique_ptr<uint8_t[]> config;
    uint32_t length = 0;
    try {
      file.GetTrackESConfiguration(id, &config, &length);
    } catch (const MP4Error&) {
      length = 0;
    }
    if (config && length >= 2) readAudioSpecificConfig(config.get(), length, r);
  }
  const std::string namePath = "moov.trak[" + std::to_string(i) + "].udta.name";
  if (mp4::MP4Atom* name = file.FindAtom(namePath.c_str())) {
    // The last byte stays zero so the name always ends.
    const uint64_t n = std::min<uint64_t>(name->GetSize(), sizeof r.name - 1);
    bytes.bytes(name->GetStart() + 8, reinterpret_cast<uint8_t*>(r.name), n);
  }
  if (r.channels == 2 && chan == nullptr) {
    r.channelLabels[0] = 1;
    r.channelLabels[1] = 2;
  }
  readTrackLanguage(file, i, &r.language);
  return r;
}

}  // namespace vorlan::mov
