#include <cstdarg>
#include <cstdio>

#include "vorlan/mp4/mp4_array.h"
#include "vorlan/mp4/mp4_error.h"

namespace vorlan::mp4 {

MP4Error::MP4Error(int errorNumber, const char* where, const char* format, ...)
    : errorNumber_(errorNumber), hasMessage_(true), where_(where) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  message_ = buffer;
}

const char* MP4Error::what() const noexcept {
  try {
    what_.clear();
    if (where_) what_ += where_;
    if (hasMessage_) {
      if (!what_.empty()) what_ += ": ";
      what_ += message_;
    }
    if (errorNumber_ != 0) what_ += " (error " + std::to_string(errorNumber_) + ")";
    return what_.c_str();
  } catch (...) {
    return "MP4Error";
  }
}

void MP4RaiseIndexError(uint32_t index, uint32_t count) {
  throw MP4Error(kMP4ErrorRange, "MP4Array::[]", "index %u of %u", index, count);
}

void MP4RaiseOutOfMemory() { throw MP4Error(ENOMEM, nullptr); }

}  // namespace vorlan::mp4
