#pragma once
// RIFF WAVE and its 64-bit forms RF64 and BW64: chunk ids, the PCM layout of
// the "fmt " chunk, the "bext" fields we use and the header we write.
#include <cstdint>
#include <cstring>
#include <vector>

namespace vorlan::wav {

inline constexpr uint32_t kChunkHeaderBytes = 8;
inline constexpr uint32_t kBextBytes = 602;
inline constexpr uint32_t kBextTimeReferenceOffset = 338;
// Version 1 of the broadcast extension: a UMID field and reserved bytes
// after it. Readers take the five loudness fields of version 2 as measured
// values, so a chunk that carries none must not claim version 2 or above.
inline constexpr uint32_t kBextVersionOffset = 346;
inline constexpr uint16_t kBextVersion = 1;
inline constexpr uint32_t kDs64MinimumSize = 28;
inline constexpr uint32_t kPlainHeaderBytes = 80;
inline constexpr uint32_t kBextHeaderBytes = 690;
inline constexpr uint32_t kPlaceholderPosition = 12;
inline constexpr uint32_t kWrittenSampleRate = 48000;
// The rate of the engine's audio cadence tables.
inline constexpr uint32_t kChainSampleRate = 48000;
inline constexpr uint32_t kSizeFromDs64 = 0xFFFFFFFFu;
inline constexpr uint64_t kLargestPlainRiffSize = 0xFFFFFFFFull;

inline constexpr uint16_t kFormatPcm = 1;
inline constexpr uint16_t kFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM as stored: its first three groups little-endian.
inline constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }
inline void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putLe64(uint8_t* p, uint64_t v) {
  putLe32(p, static_cast<uint32_t>(v));
  putLe32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline bool sameId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The interpreted part of a "fmt " chunk.
struct PcmLayout {
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t blockAlignment = 0;
  uint16_t bytesPerSample = 0;
};

// The header of a written file: "RIFF", a JUNK placeholder as long as a
// ds64 chunk without table, an optional bext chunk, a 16-byte PCM "fmt "
// chunk and the "data" chunk header, all sizes 0.
struct WrittenHeader {
  std::vector<uint8_t> bytes;
  uint32_t dataPosition = 0;  // offset of the "data" chunk id
};
WrittenHeader buildWavHeader(uint16_t channels, uint16_t bytesPerSample, bool bext);

// A patch of the header at close: bytes to write at a file offset.
struct HeaderPatch {
  uint64_t position;
  std::vector<uint8_t> bytes;
};
// The patches that give a file of fileLength bytes, dataSize of them sample
// data (without the pad byte of an odd size), its sizes: a plain RIFF while
// the RIFF size fits in 32 bits (at most largestPlainRiffSize), else RF64
// with the placeholder turned into a ds64 chunk.
std::vector<HeaderPatch> sizePatches(uint64_t fileLength, uint32_t dataPosition, uint64_t dataSize,
                                     uint64_t sampleFrames, uint64_t largestPlainRiffSize = kLargestPlainRiffSize);

}  // namespace vorlan::wav
