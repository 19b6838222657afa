// Outside bytes as the data part of a sample, through both caption writers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "mcc_writer.h"
#include "scc_writer.h"
#include "trv/glue/sample.h"

namespace {

std::wstring target(const char* name) {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("caption-writers-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return (folder / name).wstring();
}

template <typename Writer>
void writeOne(const uint8_t* data, size_t size, const char* name) {
  auto* writer = new Writer();
  writer->setPath(target(name).c_str());
  TRVDataSample* part = nullptr;
  const uint32_t length = static_cast<uint32_t>(size), stride = 1;
  if (trv::createDataSample(&part, nullptr, &length, &stride, 1, nullptr, nullptr) == kStatusOk) {
    if (size != 0) std::memcpy(part->getBuffer(0), data, size);
    TRVSample* sample = nullptr;
    if (trv::createSample(&sample, nullptr, nullptr, part, nullptr, 0, 0, 1000, 0, 1234) == kStatusOk) {
      writer->process(sample);
      sample->release();
    }
    part->release();
  }
  // A stopped run: nothing is put in place.
  writer->endOfStream(1, kStatusAbortedByUser);
  writer->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  writeOne<vorlan::sccwriter::SccWriter>(data, size, "fuzz.scc");
  writeOne<vorlan::mccwriter::MccWriter>(data, size, "fuzz.mcc");
  return 0;
}
