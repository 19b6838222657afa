// Reads fuzz input as a file, and as overwrites of a small valid movie (so
// that an empty corpus still reaches the sample tables, the sample entries
// and the descriptors), then walks every track's samples. Inputs whose
// second byte is odd are also turned into a fragmented movie; fragments
// read in parts side by side must come out as the walk one by one makes
// them.
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/fragmented_input.h"
#include "vorlan/mp4/c608_track.h"

namespace {

using namespace vorlan::mp4;
using namespace vorlan::mp4::test;

const std::string& Template() {
  static const std::string movieBytes = [] {
    const std::string decSpecific = u8(5) + u8(2) + "\x11\x90";
    const std::string decConfig = u8(4) + u8(13 + decSpecific.size()) + u8(0x40) + u8(0x15) + u24(0) + u32(1) + u32(1) +
                                  decSpecific;
    const std::string es = u8(3) + u8(5 + decConfig.size()) + u16(1) + u8(0) + decConfig + u8(6) + u8(1) + u8(2);
    const std::string avcC = box("avcC", u8(1) + u8(100) + u8(0) + u8(31) + u8(0xFF) + u8(0xE1) + u16(4) + "gabc" +
                                             u8(1) + u16(2) + "hi");
    TrackTables video;
    video.sampleEntry = box("avc1", zeros(6) + u16(1) + zeros(16) + u16(64) + u16(48) + zeros(14) + zeros(32) +
                                        u16(24) + u16(0xFFFF) + avcC);
    video.stts = {{6, 512}};
    video.ctts = {{1, 1024}, {2, 0}, {3, 512}};
    video.stss = {1, 4};
    video.stsc = {{1, 2, 1}, {2, 1, 1}};
    video.sizes = {10, 20, 30, 40, 50, 60};
    video.chunks = {8, 38, 78, 118, 168};
    video.elst = {{100, 0xFFFFFFFF, 1}, {3072, 1024, 1}};
    video.sdtp = std::string("\x20\x10\x10\x20\x10\x10", 6);
    TrackTables audio;
    audio.handler = "soun";
    audio.trackId = 2;
    audio.sampleEntry = box("mp4a", zeros(6) + u16(1) + u16(0) + u16(0) + u32(0) + u16(2) + u16(16) + u16(0) + u16(0) +
                                        u32(48000u << 16) + fullBox("esds", 0, 0, es));
    audio.stts = {{3, 1024}};
    audio.fixedSize = 7;
    audio.sampleCount = 3;
    audio.stsc = {{1, 3, 1}};
    audio.chunks = {228};
    audio.co64 = true;
    TrackTables pcm;
    pcm.handler = "soun";
    pcm.trackId = 3;
    pcm.sampleEntry = box("in24", zeros(6) + u16(1) + u16(0) + u16(0) + u32(0) + u16(2) + u16(24) + u16(0) + u16(0) +
                                      u32(48000u << 16));
    pcm.stts = {{8, 1}};
    pcm.fixedSize = 1;
    pcm.sampleCount = 8;
    pcm.stsc = {{1, 8, 1}};
    pcm.chunks = {249};
    const std::string meta = box("meta", fullBox("hdlr", 0, 0, zeros(4) + "mdta" + zeros(13)) +
                                             fullBox("keys", 0, 0, u32(1) + box("mdta", "k")) +
                                             box("ilst", box(u32(1), box("data", u32(1) + u32(0) + "v"))));
    std::string bytes = movie({trakBox(video), trakBox(audio), trakBox(pcm)}, std::string(300, '\x55'));
    bytes.insert(bytes.size(), meta);
    return bytes;
  }();
  return movieBytes;
}

void Exercise(const std::string& bytes, bool tablesInFile) {
  MemoryReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  MP4File file;
  file.SetTablesStayInFile(tablesInFile);
  try {
    file.Read(&reader);
  } catch (const MP4Error&) {
    return;
  }
  std::vector<uint8_t> buffer(1 << 16);
  for (uint32_t i = 0; i < file.GetTrackCount(); ++i) {
    MP4Track* track = file.GetTrackAt(i);
    const uint32_t id = track->GetId();
    try {
      std::unique_ptr<uint8_t[]> config;
      uint32_t size = 0;
      file.GetTrackESConfiguration(id, &config, &size);
    } catch (const MP4Error&) {
    }
    try {
      uint8_t profile, level;
      file.GetTrackAVCProfileLevel(id, &profile, &level);
      file.GetTrackVideoFrameRate(id);
    } catch (const MP4Error&) {
    }
    const uint32_t samples = std::min<uint32_t>(track->GetNumberOfSamples(), 256);
    for (uint32_t n = 0; n <= samples + 1; ++n) {
      try {
        uint32_t size = static_cast<uint32_t>(buffer.size());
        uint64_t start = 0, duration = 0, offset = 0;
        bool sync = false;
        track->ReadSample(n, buffer.data(), &size, &start, &duration, &offset, &sync);
        track->GetSampleIdFromTime(start, true);
        track->GetSampleIdFromEditTime(start, &start, &duration);
      } catch (const MP4Error&) {
      }
      try {
        track->GetChunkIdOfSample(n);
        track->GetSampleDependencyFlags(n);
        track->GetSamplesPerChunk(n);
      } catch (const MP4Error&) {
      }
    }
    try {
      track->HasPaddedChunkStarts();
      track->GetAvgBitrate();
      track->GetEditTotalDuration(0);
      track->GetEditStart(2);
    } catch (const MP4Error&) {
    }
    // What the reader asks of its tracks when it opens a file (the presented
    // samples of its picture track: a sound track's samples are its PCM
    // frames, which a few bytes of table may number in billions).
    try {
      uint32_t first = 0, count = 0;
      if (!track->IsPcm() && track->GetPresentedSamples(&first, &count)) track->GetSampleCompositionOffset(first + 1);
      track->GetLeadingEmptyDuration();
      track->GetCommonSampleDelta();
    } catch (const MP4Error&) {
    }
    try {
      walkC608Track(file, id, 1001, 30000, [](uint32_t, int64_t, int64_t, const uint8_t*, uint32_t) {});
    } catch (const MP4Error&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The last byte's low bit: chunk offsets read from the bytes when asked for.
  const bool tablesInFile = size > 0 && (data[size - 1] & 1) != 0;
  Exercise(input, tablesInFile);
  if (size >= 2 && (data[1] & 1)) {
    const std::string fragmented = fragmentedFromInput({data + 2, size - 2});
    Exercise(fragmented, tablesInFile);
    if (samplesRead(fragmented, false) != samplesRead(fragmented, true)) __builtin_trap();
  }
  if (size >= 3) {
    // Bytes 0-1: where in the template the rest is written.
    std::string patched = Template();
    const size_t at = ((size_t{data[0]} << 8) | data[1]) % patched.size();
    patched.replace(at, std::min(size - 2, patched.size() - at), input.substr(2));
    Exercise(patched, tablesInFile);
  }
  return 0;
}
