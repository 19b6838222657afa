// Any answer body reads to texts or to nothing, never past its end; what
// comes out of an element is never longer than the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "s3_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"UploadId", "ETag", "Code", "Message"}) {
    const auto text = vorlan::s3::elementText(body, name);
    if (text && text->size() > size) __builtin_trap();
    if (text) vorlan::s3::isPlainText(*text);
  }
  vorlan::s3::errorText(body);
  return 0;
}
