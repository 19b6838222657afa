// Any bytes as a movie file: the file info and the reader answer with a
// status and read within their buffers. Inputs whose first byte is odd are
// turned into a fragmented movie instead: a video track with no samples of
// its own, an edit list and "trex" defaults from the input, then fragments
// whose "tfhd", "tfdt" and "trun" fields, flags, counts and entries are the
// input's bytes, then media.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "mov_file_info.h"
#include "mov_parser.h"
#include "movie_builder.h"
#include "trv/glue/source_range.h"
#include "trv/property.h"

namespace {

using namespace vorlan::mp4::test;

// Takes big-endian fields off the front of the input; zeros once it ends.
struct Input {
  const uint8_t* data;
  size_t size;
  uint32_t take32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | take8();
    return v;
  }
  uint8_t take8() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::string takeBytes(size_t n) {
    n = std::min(n, size);
    std::string s(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return s;
  }
};

std::string fragmentedFromInput(Input in) {
  TrackTables t;
  t.stts.clear();
  t.stsc.clear();
  t.sampleEntry = box("apcn", zeros(70));
  // Up to two edits, the first one empty when its media time is 0xFFFFFFFF.
  for (uint8_t edits = in.take8() % 3; edits > 0; --edits)
    t.elst.emplace_back(in.take32(), in.take8() & 1 ? 0xFFFFFFFFu : in.take32(), 1);
  const uint32_t duration = in.take32(), size = in.take32(), flags = in.take32();
  std::string rest;
  for (uint32_t sequence = 1; in.size > 0 && sequence <= 4; ++sequence) {
    TrackRun run;
    run.trackId = in.take8() & 1 ? 2 : 1;  // sometimes a track that does not exist
    run.tfhdFlags = in.take32() & 0x3003B;
    for (uint32_t bit : {0x1u, 0x2u, 0x8u, 0x10u, 0x20u})
      if (run.tfhdFlags & bit) run.tfhdFields += bit == 0x1 ? u64(in.take32()) : u32(in.take32());
    run.decodeTime = in.take32();
    run.trunFlags = in.take32() & 0xF05;
    run.sampleCount = in.take32();
    run.trunFields = in.takeBytes(in.take8() * 4u);
    rest += moofBox(sequence, {run}) + box("mdat", in.takeBytes(in.take8() * 16u));
  }
  return fragmentedMovie({trakBox(t)}, mvexBox({1}, duration, size, flags), rest);
}

}  // namespace

volatile uint8_t sink = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::wstring path = L"/tmp/mov_reader_fuzzer_" + std::to_wstring(getpid()) + L".mov";
  static const std::string narrow(path.begin(), path.end());
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size > 0 && (data[0] & 1)) bytes = fragmentedFromInput({data + 1, size - 1});
  FILE* f = std::fopen(narrow.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  auto* info = new vorlan::mov::MOVFileInfo();
  info->open(path.c_str());
  info->release();
  auto* parser = new vorlan::mov::MovParser();
  if (parser->open(path.c_str()) == kStatusOk) {
    for (int32_t frame = 0; frame < 3; ++frame) {
      TRVSample* sample = nullptr;
      parser->read(frame, &sample, 7);
      trv::safeRelease(&sample);
    }
    // Pictures as ranges of the file, their bytes read when asked for.
    for (int32_t frame = 0; frame < 2; ++frame) {
      TRVSample* sample = nullptr;
      if (parser->read(frame, &sample, 1 | trv::kReadVideoAsSourceRange) == kStatusOk && sample != nullptr &&
          sample->getVideo() != nullptr) {
        TRVDataSample* video = sample->getVideo();
        const auto* bytes = static_cast<const uint8_t*>(video->getBuffer(0));
        if (bytes != nullptr && video->getSize(0) > 0) sink ^= bytes[video->getSize(0) - 1];
      }
      trv::safeRelease(&sample);
    }
    for (int32_t id : {kPropBitRate, kPropMaxSampleSize, kPropTrackTableValue, kPropGopLength}) {
      TRVProperty record = trv::makeProperty(id);
      parser->getProperty(&record);
    }
  }
  parser->release();
  return 0;
}
