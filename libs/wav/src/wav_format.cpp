#include "vorlan/wav/wav_format.h"

namespace vorlan::wav {

namespace {

void putId(std::vector<uint8_t>& out, size_t at, const char* id) { std::memcpy(out.data() + at, id, 4); }

std::vector<uint8_t> le32Bytes(uint32_t v) {
  std::vector<uint8_t> b(4);
  putLe32(b.data(), v);
  return b;
}

}  // namespace

WrittenHeader buildWavHeader(uint16_t channels, uint16_t bytesPerSample, bool bext) {
  WrittenHeader header;
  auto& h = header.bytes;
  h.assign(bext ? kBextHeaderBytes : kPlainHeaderBytes, 0);
  putId(h, 0, "RIFF");
  putId(h, 8, "WAVE");
  putId(h, kPlaceholderPosition, "JUNK");
  putLe32(h.data() + 16, kDs64MinimumSize);
  size_t at = 48;
  if (bext) {
    putId(h, at, "bext");
    putLe32(h.data() + at + 4, kBextBytes);
    std::memcpy(h.data() + at + 8 + 256, "Marloway", 8);
    putLe16(h.data() + at + 8 + kBextVersionOffset, kBextVersion);
    at += 8 + kBextBytes;
  }
  const uint16_t blockAlignment = static_cast<uint16_t>(channels * bytesPerSample);
  putId(h, at, "fmt ");
  putLe32(h.data() + at + 4, 16);
  putLe16(h.data() + at + 8, kFormatPcm);
  putLe16(h.data() + at + 10, channels);
  putLe32(h.data() + at + 12, kWrittenSampleRate);
  putLe32(h.data() + at + 16, static_cast<uint32_t>(blockAlignment) * kWrittenSampleRate);
  putLe16(h.data() + at + 20, blockAlignment);
  putLe16(h.data() + at + 22, static_cast<uint16_t>(bytesPerSample * 8));
  at += 24;
  putId(h, at, "data");
  header.dataPosition = static_cast<uint32_t>(at);
  return header;
}

std::vector<HeaderPatch> sizePatches(uint64_t fileLength, uint32_t dataPosition, uint64_t dataSize,
                                     uint64_t sampleFrames, uint64_t largestPlainRiffSize) {
  const uint64_t riffSize = fileLength - 8;
  if (riffSize <= largestPlainRiffSize) {
    return {{dataPosition + 4ull, le32Bytes(static_cast<uint32_t>(dataSize))},
            {4, le32Bytes(static_cast<uint32_t>(riffSize))}};
  }
  std::vector<uint8_t> ds64(36, 0);
  std::memcpy(ds64.data(), "ds64", 4);
  putLe32(ds64.data() + 4, kDs64MinimumSize);
  putLe64(ds64.data() + 8, riffSize);
  putLe64(ds64.data() + 16, dataSize);
  putLe64(ds64.data() + 24, sampleFrames);
  std::vector<uint8_t> head(8);
  std::memcpy(head.data(), "RF64", 4);
  putLe32(head.data() + 4, kSizeFromDs64);
  return {{dataPosition + 4ull, le32Bytes(kSizeFromDs64)}, {kPlaceholderPosition, ds64}, {0, head}};
}

}  // namespace vorlan::wav
