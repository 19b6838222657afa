// Any bytes as a movie file: the file info and the reader answer with a
// status and read within their buffers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "mov_file_info.h"
#include "mov_parser.h"
#include "trv/property.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::wstring path = L"/tmp/mov_reader_fuzzer_" + std::to_wstring(getpid()) + L".mov";
  static const std::string narrow(path.begin(), path.end());
  FILE* f = std::fopen(narrow.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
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
    for (int32_t id : {kPropBitRate, kPropMaxSampleSize, kPropTrackTableValue, kPropGopLength}) {
      TRVProperty record = trv::makeProperty(id);
      parser->getProperty(&record);
    }
  }
  parser->release();
  return 0;
}
