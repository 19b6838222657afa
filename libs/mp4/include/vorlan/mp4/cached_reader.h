#pragma once
// The file object's byte source over the SDK's file reader: one 128 KiB
// window; small reads are served from memory, and the window is refilled at
// the read position only when a request does not fit in what is left of it
// (after a jump far from the last fill, with only what the request needs).
#include <cstdint>
#include <memory>

#include "vorlan/mp4/mp4_reader.h"

namespace trv {
class FileReader;
}

namespace vorlan::mp4 {

inline constexpr uint32_t kCachedReaderWindow = 131072;

class CachedReader final : public CachedReaderBase {
 public:
  // With a file: seeks it to 0, takes its size and fills the window.
  explicit CachedReader(trv::FileReader* file = nullptr);
  // Attaches another file (or none), as the constructor does.
  void setFile(trv::FileReader* file);

  const uint8_t* peek(int32_t& length) override;
  const uint8_t* read(int32_t& length) override;
  // Moves the read position only; the window keeps what it holds and the
  // next peek or read outside it fills it from there. False without a file.
  bool seek(uint64_t position) override;
  uint64_t position() const override { return position_; }
  uint64_t size() const override { return fileSize_; }
  // What is left of the window, then runs of a window or more straight
  // from the file into out.
  uint64_t readInto(uint8_t* out, uint64_t count) override;

 private:
  bool refill(uint64_t position, uint32_t wanted);
  // Bytes the window holds from position on (0 when it does not hold it).
  uint32_t heldAt(uint64_t position) const;

  trv::FileReader* file_ = nullptr;
  std::unique_ptr<uint8_t[]> window_;
  uint64_t fileSize_ = 0;
  uint64_t position_ = 0;
  // The span of the file the window holds.
  uint64_t windowStart_ = 0;
  uint32_t windowLength_ = 0;
};

}  // namespace vorlan::mp4
