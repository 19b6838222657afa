#include "writer_settings.h"

#include <algorithm>
#include <cstring>

#include "trv/property_payloads.h"
#include "vorlan/movbox/entries.h"

namespace vorlan::movwriter {

namespace {

namespace prop = trv::prop;

std::string textAt(const TRVProperty& record, size_t offset) {
  const char* text = record.read<const char*>(offset);
  return text != nullptr ? std::string(text) : std::string();
}

// Fixed colour volumes of the mastering-display presets 2 to 5.
constexpr uint16_t kMasteringPresets[4][8] = {
    {15000, 30000, 7500, 3000, 32000, 16500, 15635, 16450},
    {8500, 39850, 6550, 2300, 35400, 14600, 15635, 16450},
    {13250, 34500, 7500, 3000, 34000, 16000, 15700, 17550},
    {13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450},
};

}  // namespace

uint16_t packLanguage(const char* l) {
  return uint16_t(((l[0] - 0x60) << 10) | ((l[1] - 0x60) << 5) | (l[2] - 0x60));
}

uint32_t WriterSettings::expectedFrames() const {
  if (frameCount != 0) return uint32_t(frameCount);
  return uint32_t(std::max(timecodeRate, 0)) * 28800u;
}

WriterSettings::AvcChunking WriterSettings::avcChunking() const {
  if (constantBitRate == 0 || writtenBySelf == 0) return {5, 0};
  const double bitsPerSecond = double(uint32_t(bitRate) * 1000u);
  return {6 * gopLength, uint32_t(bitsPerSecond * 1.5 * rateDenominator / rateNumerator * 0.125)};
}

void WriterSettings::take(const TRVProperty& record) {
  switch (record.id()) {
    case kPropPixelFormat: pixelFormat = record.value32(); break;
    case kPropFrameGeometry: {
      const auto g = record.get<prop::FrameGeometry>();
      width = g.width;
      height = g.height;
      interlaced = g.interlaced;
      break;
    }
    case kPropVideoCodec: codec = record.value32(); break;
    case kPropCodecQuality: {
      const auto q = record.get<prop::CodecQuality>();
      quality = q.quality;
      constantBitRate = q.constantBitRate;
      break;
    }
    case kPropInsertPosition: leadingFrames = record.value32(); break;
    case kPropTimecode: {
      const auto t = record.get<prop::Timecode>();
      timecodeRate = t.timecodeRate;
      dropFrame = t.dropFlag;
      break;
    }
    case kPropFrameRate: {
      const auto r = record.get<prop::FrameRate>();
      rateNumerator = r.numerator;
      rateDenominator = r.denominator;
      break;
    }
    case kPropTapeName: tapeName = textAt(record, 4); break;
    case kPropDataTrack: captions = record.value32(); break;
    case kPropAudioTrack: {
      const auto a = record.get<prop::AudioTrack>();
      AudioTrackEntry entry;
      entry.bigEndian = a.byteOrder;
      entry.bitsPerSample = a.bitsPerSample;
      entry.channels = a.channels;
      for (int i = 0; i < 32; ++i) entry.labels[i] = uint32_t(a.map[i]);
      entry.compressed = a.compressed;
      if (a.compressed == 1) {
        const uint32_t length = std::min<uint32_t>(a.configLength, prop::kAudioTrackConfigBytes);
        entry.configuration.assign(a.config, a.config + length);
      }
      audio.push_back(std::move(entry));
      break;
    }
    case kPropFrameCount: frameCount = record.value32(); break;
    case kPropBitRate: bitRate = record.value32(); break;
    case kPropCompressorName: compressorName = textAt(record, 4); break;
    case kPropCompressionId: compressionId = record.value32(); break;
    case kPropColorDescription: {
      const auto c = record.get<prop::ColorDescription>();
      colourPresent = c.present;
      primaries = movbox::h273Primaries(c.primaries);
      transfer = movbox::h273Transfer(c.transfer);
      matrix = movbox::h273Matrix(c.matrix);
      break;
    }
    case kPropWriterKind: quickTime = record.value32() == 0 ? 1 : 0; break;
    case kPropAudioTrackName: {
      const auto n = record.get<prop::AudioTrackName>();
      if (n.track >= 0 && size_t(n.track) < audio.size() && n.name != nullptr) audio[size_t(n.track)].name = n.name;
      break;
    }
    case kPropPixelAspectRatio: pixelAspectCode = record.value32(); break;
    case kPropCodecPrivateData: {
      const auto p = record.get<prop::CodecPrivateData>();
      const uint32_t length = std::min<uint32_t>(p.length, prop::kMaxCodecPrivateBytes);
      privateData.assign(p.bytes, p.bytes + length);
      break;
    }
    case kPropGopLength: gopLength = record.value32(); break;
    case kPropAudioLanguage: {
      const auto l = record.get<prop::AudioLanguage>();
      if (l.track < 0 || size_t(l.track) >= audio.size() || l.language == nullptr) break;
      if (l.packed != 0) {
        if (std::strlen(l.language) >= 3) audio[size_t(l.track)].language = packLanguage(l.language);
      } else {
        uint16_t value = 0;
        std::memcpy(&value, l.language, 2);
        audio[size_t(l.track)].language = value;
      }
      break;
    }
    case kPropHdrMetadata: {
      const auto h = record.get<prop::HdrMetadata>();
      masteringPresent = h.masteringPresent;
      std::copy(h.primaries, h.primaries + 8, displayPrimaries);
      maxLuminance = uint32_t(h.maxLuminance);
      minLuminance = uint32_t(h.minLuminance);
      lightLevelPresent = h.lightLevelPresent;
      maxContentLightLevel = uint32_t(h.maxContentLightLevel);
      maxFrameAverageLightLevel = uint32_t(h.maxFrameAverageLightLevel);
      break;
    }
    case kPropDuration: presentedFrames = record.value32(); break;
    case kPropWrittenBySelf: writtenBySelf = record.read<uint8_t>(4); break;
    case kPropMasteringDisplay: {
      const auto m = record.get<prop::MasteringDisplay>();
      if (m.preset == -1) {
        masteringPresent = 0;
        break;
      }
      masteringPresent = 1;
      maxLuminance = uint32_t(m.maxLuminance);
      minLuminance = uint32_t(m.minLuminance);
      if (m.preset == 1) std::copy(m.primaries, m.primaries + 8, displayPrimaries);
      if (m.preset >= 2 && m.preset <= 5) std::copy(kMasteringPresets[m.preset - 2], kMasteringPresets[m.preset - 2] + 8, displayPrimaries);
      break;
    }
    case kPropContentLightLevel: {
      const auto c = record.get<prop::ContentLightLevel>();
      lightLevelPresent = c.present;
      maxContentLightLevel = c.maxCll;
      maxFrameAverageLightLevel = c.maxFall;
      break;
    }
    default: break;
  }
}

}  // namespace vorlan::movwriter
