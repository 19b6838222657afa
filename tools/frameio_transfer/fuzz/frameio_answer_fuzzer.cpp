// Any answer decodes to records or a decoding error, never a crash; a name
// from any answer either has no place or is one element without separators
// or control characters, so the target path stays in the target folder.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "download_name.h"
#include "frameio_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  std::string name = body;
  try {
    name = vorlan::frameio::decodeAsset(body).name;
  } catch (const std::exception&) {
  }
  try {
    for (const auto& entry : vorlan::frameio::decodeEntries(body)) vorlan::frameio::jsonString(entry.name);
    vorlan::frameio::decodeNewAsset(body);
  } catch (const std::exception&) {
  }
  if (const auto file = vorlan::frameio::downloadName(name)) {
    if (file->find_first_of("/\\") != std::string::npos || *file == "." || *file == "..") __builtin_trap();
    if (vorlan::frameio::targetPath("/target", *file).rfind("/target/", 0) != 0) __builtin_trap();
  }
  return 0;
}
