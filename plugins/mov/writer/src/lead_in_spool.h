#pragma once
// The bytes of the frames before a movie's first picture (their sound, time
// code and captions), kept in an unnamed file beside the movie until the
// picture comes and the movie can be laid out. Memory stays the same
// however long the lead-in is.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vorlan::movwriter {

enum class LeadStream : uint8_t { kAudio, kTimecode, kCaptions };

class LeadInSpool {
 public:
  LeadInSpool() = default;
  LeadInSpool(const LeadInSpool&) = delete;
  LeadInSpool& operator=(const LeadInSpool&) = delete;
  ~LeadInSpool() { close(); }

  // An unnamed file in the folder of path (the system's temporary folder
  // when the folder cannot hold one).
  bool open(const std::wstring& path);
  bool isOpen() const { return file_ != nullptr; }
  bool add(LeadStream stream, uint32_t track, const void* data, uint32_t size);
  // Hands every write back in order; stops at the first false.
  bool replay(const std::function<bool(LeadStream, uint32_t, const uint8_t*, uint32_t)>& write);
  void close();

 private:
  std::FILE* file_ = nullptr;
  std::vector<uint8_t> bytes_;
};

}  // namespace vorlan::movwriter
