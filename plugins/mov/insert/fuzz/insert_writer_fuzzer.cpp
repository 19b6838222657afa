// Any bytes as the target of an insert: the MOV file info analyses the file,
// the insert writer overwrites frames of it with pictures and PCM of sizes
// taken from the input, and the file never changes size, however its sample
// tables lie. Inputs whose first byte is odd overwrite bytes of a small valid
// movie (a picture track and a PCM track, or, with the second bit set too, an
// XDCAM track whose pictures are re-packed within their chunks, or with the
// third bit a "c608" caption track, with the fourth as well a "c708" one)
// instead, so that an empty corpus reaches the tables.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mov_file_info.h"
#include "mov_insert_writer.h"
#include "movie_builder.h"
#include "trv/glue/captions.h"
#include "trv/glue/sample.h"
#include "trv/property.h"

namespace {

using namespace vorlan::mp4::test;

// Six pictures of 40 bytes, one to a chunk.
TrackTables pictureTrack() {
  TrackTables video;
  video.stts = {{6, 100}};
  video.sizes = {40, 40, 40, 40, 40, 40};
  video.stsc = {{1, 1, 1}};
  video.chunks = {48, 88, 128, 168, 208, 248};
  return video;
}

// A caption track of the given sample entry, its tables left to fill.
TrackTables captionTrack(const std::string& entry) {
  TrackTables captions;
  captions.handler = "clcp";
  captions.trackId = 2;
  captions.sampleEntry = box(entry, zeros(6) + u16(1));
  return captions;
}

const std::string& Template() {
  static const std::string bytes = [] {
    const TrackTables video = pictureTrack();
    TrackTables sound;
    sound.handler = "soun";
    sound.trackId = 2;
    sound.timeScale = 48000;
    sound.sampleEntry = box("sowt", zeros(6) + u16(1) + u16(0) + u16(0) + u32(0) + u16(1) + u16(16) + u16(0) + u16(0) +
                                        u32(48000u << 16));
    sound.stts = {{11520, 1}};
    sound.fixedSize = 2;
    sound.sampleCount = 11520;
    sound.stsc = {{1, 1920, 1}};
    sound.chunks = {288, 4128, 7968, 11808, 15648, 19488};
    return movie({trakBox(video), trakBox(sound)}, std::string(23400, '\x11'));
  }();
  return bytes;
}

// XDCAM pictures in groups of three, two to a chunk, with composition
// offsets (runs of one and of two samples), sync samples and dependency
// bytes: the tables a long-GOP insert re-packs. The first picture starts
// with an MPEG-2 sequence header, as the file info wants it.
const std::string& LongGopTemplate() {
  static const std::string bytes = [] {
    TrackTables video;
    video.sampleEntry = box("xd5c", zeros(6) + u16(1) + zeros(16) + u16(64) + u16(48) + zeros(50));
    video.stts = {{6, 100}};
    video.ctts = {{1, 200}, {2, 100}, {1, 300}, {2, 0}};
    video.stss = {1, 4};
    video.sdtp = std::string("\x20\x10\x18\x20\x10\x18", 6);
    video.sizes = {60, 30, 20, 60, 30, 20};
    video.stsc = {{1, 2, 1}};
    video.chunks = {48, 138, 248};
    std::string media(400, '\x11');
    media.replace(40, 12, std::string("\x00\x00\x01\xB3\x04\x00\x30\x13\xFF\xFF\xE0\x18", 12));
    return movie({trakBox(video)}, media);
  }();
  return bytes;
}

// A picture track and a "c608" caption track of four samples ("cdat"
// boxes) in two chunks, which a captions-only insert rebuilds and re-packs.
const std::string& CaptionTemplate() {
  static const std::string bytes = [] {
    const TrackTables video = pictureTrack();
    TrackTables captions = captionTrack("c608");
    captions.stts = {{1, 100}, {2, 200}, {1, 0}};
    captions.sizes = {12, 10, 14, 10};
    captions.stsc = {{1, 2, 1}};
    captions.chunks = {288, 310};
    std::string media(400, '\x11');
    const std::string samples = box("cdat", "\x94\x20\x94\x2c") + box("cdat", "\x80\x80") +
                                box("cdat", "\x94\x20\xc1\xc2\x94\x2f") + box("cdat", "\x94\x2c");
    media.replace(280, samples.size(), samples);
    return movie({trakBox(video), trakBox(captions)}, media);
  }();
  return bytes;
}

// A picture track and a "c708" caption track of four "ccdp" samples in two
// chunks, into which caption packets are re-packed frame by frame.
const std::string& C708Template() {
  static const std::string bytes = [] {
    const TrackTables video = pictureTrack();
    TrackTables captions = captionTrack("c708");
    captions.stts = {{4, 100}};
    // A packet with 25 padding pairs, and one with a pair of captions.
    std::string padding("\x96\x69\x58\x4f\x43\x00\x00\x72\xf9", 9);
    for (int k = 0; k < 25; ++k) padding += std::string("\xfa\x00\x00", 3);
    padding += std::string("\x74\x00\x00\x00", 4);
    std::string pairs = padding;
    pairs.replace(9, 3, "\xfc\x94\x20");
    const std::string samples = box("ccdp", padding) + box("ccdp", padding) + box("ccdp", pairs) + box("ccdp", padding);
    const uint32_t size = uint32_t(samples.size() / 4);
    captions.sizes = {size, size, size, size};
    captions.stsc = {{1, 2, 1}};
    captions.chunks = {288, 288 + 2 * size};
    std::string media(288 + samples.size(), '\x11');
    media.replace(280, samples.size(), samples);
    return movie({trakBox(video), trakBox(captions)}, media);
  }();
  return bytes;
}

TRVDataSample* part(uint32_t size, uint8_t fill) {
  TRVDataSample* made = nullptr;
  const uint32_t sizes[1] = {size}, strides[1] = {1};
  if (trv::createDataSample(&made, nullptr, sizes, strides, 1, nullptr, nullptr) != kStatusOk) return nullptr;
  if (size > 0 && made->getBuffer(0)) std::fill_n(static_cast<uint8_t*>(made->getBuffer(0)), size, fill);
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/mov_insert_writer_fuzzer_" + std::to_string(getpid()) + ".mov";
  std::string bytes(reinterpret_cast<const char*>(data), size);
  uint8_t type = 3, position = 0, frames = 3, videoSize = 40;
  if (size > 0 && (data[0] & 1)) {
    bytes = (data[0] & 4)   ? ((data[0] & 8) ? C708Template() : CaptionTemplate())
            : (data[0] & 2) ? LongGopTemplate()
                            : Template();
    // Pairs of (offset, byte) after four control bytes.
    if (size > 4) type = data[1], position = data[2] % 8, frames = data[3] % 8, videoSize = data[4];
    for (size_t i = 5; i + 2 < size; i += 3) bytes[((size_t(data[i]) << 8) | data[i + 1]) % bytes.size()] = char(data[i + 2]);
  }
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  } else {
    return 0;
  }
  const std::wstring wide(path.begin(), path.end());
  auto* info = new vorlan::mov::MOVFileInfo();
  if (info->open(wide.c_str())) {
    auto* writer = new vorlan::movinsert::MovInsertWriter();
    writer->setPath(wide.c_str());
    TRVProperty r = trv::makeProperty(kPropFileInfo);
    r.write<TRVFileInfo*>(4, info);
    writer->setProperty(&r);
    r = trv::makeProperty(kPropInsertType);
    r.write<int32_t>(4, type & 7);
    writer->setProperty(&r);
    r = trv::makeProperty(kPropInsertPosition);
    r.write<int32_t>(4, position);
    writer->setProperty(&r);
    r = trv::makeProperty(kPropAudioRoute);
    r.write<int32_t>(4, 0);
    r.write<int32_t>(8, 0);
    r.write<int32_t>(12, type >> 7);
    writer->setProperty(&r);
    const int32_t channels = std::clamp(info->getAudioChannels(), 0, 64);
    const int32_t sampleBytes = std::clamp(info->getAudioBitsPerSample() / 8, 0, 4);
    TRVStatus status = kStatusOk;
    for (uint8_t i = 0; i < frames && status == kStatusOk; ++i) {
      TRVDataSample* video = part(videoSize, 0x5A);
      // Pictures of a long-GOP insert say whether they are key frames, of
      // what kind and how far they are shown from their place.
      trv::CodedFrameInfo frame;
      frame.keyFrame = uint8_t(((type >> 3) & 1) | (i % 3 == 0 ? 1 : 0));
      frame.pictureKind = 2 + i % 4;
      frame.temporalOffset = int32_t(type >> 4) - 4;
      if (video) video->setMetadata(kMetaCodedFrame, &frame, sizeof frame);
      TRVDataSample* audio = part(uint32_t(2002 * channels * sampleBytes), 0x33);
      // CEA-608 pairs of the frame, taken from the input.
      const uint8_t pairs[4] = {uint8_t(videoSize ^ i), type, uint8_t(position + i), frames};
      TRVDataSample* captions = nullptr;
      trv::createCaptionCDPSample(&captions, nullptr, pairs, 3, i);
      TRVSample* sample = nullptr;
      trv::createSample(&sample, video, audio, captions, nullptr, 0, 0, 1000, i, i);
      if (video) video->release();
      if (audio) audio->release();
      if (captions) captions->release();
      status = sample ? writer->process(sample) : kStatusOutOfMemory;
      if (sample) sample->release();
    }
    writer->endOfStream(1, int32_t(status));
    writer->release();
  }
  info->release();
  std::error_code error;
  if (std::filesystem::file_size(path, error) != bytes.size()) std::abort();
  return 0;
}
