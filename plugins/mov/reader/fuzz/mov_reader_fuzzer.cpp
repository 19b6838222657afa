// Any bytes as a movie file: the file info and the reader answer with a
// status and read within their buffers. Inputs whose first byte is odd are
// turned into a fragmented movie instead: a video track with no samples of
// its own, an edit list and "trex" defaults from the input, then fragments
// whose "tfhd", "tfdt" and "trun" fields, flags, counts and entries are the
// input's bytes, then media, and at times an "mfra" naming some of them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "mov_file_info.h"
#include "mov_parser.h"
#include "fragmented_input.h"
#include "trv/glue/source_range.h"
#include "trv/property.h"

namespace {

using namespace vorlan::mp4::test;

// The file each input is written to, removed when the run ends.
struct ScratchFile {
  std::wstring path = L"/tmp/mov_reader_fuzzer_" + std::to_wstring(getpid()) + L".mov";
  std::string narrow = std::string(path.begin(), path.end());
  ~ScratchFile() { ::unlink(narrow.c_str()); }
};

}  // namespace

volatile uint8_t sink = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile scratch;
  const std::wstring& path = scratch.path;
  const std::string& narrow = scratch.narrow;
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
    // Pictures and sound as ranges of the file, their bytes read when asked for.
    for (int32_t frame = 0; frame < 2; ++frame) {
      TRVSample* sample = nullptr;
      const int32_t mask = 3 | trv::kReadVideoAsSourceRange | trv::kReadAudioAsSourceRange;
      if (parser->read(frame, &sample, mask) == kStatusOk && sample != nullptr) {
        for (TRVDataSample* part : {sample->getVideo(), sample->getAudio()}) {
          if (part == nullptr) continue;
          const auto* bytes = static_cast<const uint8_t*>(part->getBuffer(0));
          if (bytes != nullptr && part->getSize(0) > 0) sink ^= bytes[part->getSize(0) - 1];
        }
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
