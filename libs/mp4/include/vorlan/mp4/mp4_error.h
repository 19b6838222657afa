#pragma once
// The one error of the atom library. Every failure inside the library is
// raised as an MP4Error; callers catch it by reference before any plug-in
// boundary.
#include <cstdint>
#include <exception>
#include <string>

namespace vorlan::mp4 {

class MP4Error : public std::exception {
 public:
  // The empty error: no number, no message, no place.
  MP4Error() = default;
  // A C error number and a place, no message.
  MP4Error(int errorNumber, const char* where) : errorNumber_(errorNumber), where_(where) {}
  // A formatted message (truncated to 511 characters), a number and a place.
  MP4Error(int errorNumber, const char* where, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  int GetErrorNumber() const { return errorNumber_; }
  // Null when the error carries no message.
  const char* GetMessage() const { return hasMessage_ ? message_.c_str() : nullptr; }
  // Null when the error names no place.
  const char* GetWhere() const { return where_; }

  const char* what() const noexcept override;

 private:
  int errorNumber_ = 0;
  bool hasMessage_ = false;
  std::string message_;
  const char* where_ = nullptr;
  mutable std::string what_;
};

// Error numbers the library uses besides the C library's own.
inline constexpr int kMP4ErrorRange = 34;             // index out of range
inline constexpr int kMP4ErrorReadOnly = 13;          // write to a read-only property
inline constexpr int kMP4ErrorNoTrackIndex = 1073741823;

}  // namespace vorlan::mp4
