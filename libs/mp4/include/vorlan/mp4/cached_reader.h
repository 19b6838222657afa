#pragma once
// The file object's byte source over the SDK's file reader: two windows of
// up to 1 MiB, filled by reads at a position (no seek, no stdio buffer), so
// that two streams of reads (a movie's picture and sound, or its tables and
// its media) each keep a window of their own; small reads are served from
// memory. A read after a jump fills only what it needs, so stepping over
// large boxes, or over the picture between one track's samples, reads
// little; reading on from a window fills 128 KiB while a file is analysed,
// and up to a whole window once read ahead is on (a movie's samples in
// order): a window read ahead whose bytes went mostly unread (a movie's
// sound between pictures that are read straight into their samples, or
// not at all) halves the next one, down to 64 KiB; one read nearly whole
// doubles it.
#include <cstdint>
#include <memory>

#include "vorlan/mp4/mp4_reader.h"

namespace trv {
class FileReader;
}

namespace vorlan::mp4 {

// The most bytes one peek or read answers.
inline constexpr uint32_t kCachedReaderWindow = 1048576;

class CachedReader final : public CachedReaderBase {
 public:
  // With a file: takes its size and fills the first window from 0.
  explicit CachedReader(trv::FileReader* file = nullptr);
  // Attaches another file (or none), as the constructor does; read ahead off.
  void setFile(trv::FileReader* file);
  // Whole windows when reading on (sequential reading of samples) or, off,
  // 128 KiB (analysis).
  void setReadAhead(bool on) { readAhead_ = on; }

  const uint8_t* peek(int32_t& length) override;
  const uint8_t* read(int32_t& length) override;
  // Moves the read position only; the windows keep what they hold and the
  // next peek or read outside them fills one from there. False without a file.
  bool seek(uint64_t position) override;
  uint64_t position() const override { return position_; }
  uint64_t size() const override { return fileSize_; }
  // What a window holds, then runs of kDirectRead or more straight from the
  // file into out.
  uint64_t readInto(uint8_t* out, uint64_t count) override;
  // Straight from the file at that position: no window is filled or moved.
  uint64_t readAt(uint64_t position, uint8_t* out, uint64_t count) override;
  // Positioned reads of the file touch no window.
  bool readsAtConcurrently() const override { return true; }

  // Reads at least this long that no window holds go straight into the
  // caller's buffer: one copy, no window. From this length on a system call
  // costs less than copying the bytes once more out of a window, so a
  // movie's pictures, even small ones, go straight into their samples.
  static constexpr uint64_t kDirectRead = 32768;

 private:
  struct Window {
    std::unique_ptr<uint8_t, void (*)(void*)> bytes{nullptr, nullptr};
    uint64_t start = 0;
    uint32_t length = 0;
    uint64_t used = 0;    // when it last answered (a counter)
    uint64_t served = 0;  // bytes it answered with since its fill
    bool ahead = false;   // filled by read ahead
    // Bytes held from position on (0 when it does not hold it).
    uint32_t heldAt(uint64_t position) const;
  };
  // The window holding at least `wanted` bytes at position, filled if none
  // does; null without a file.
  Window* windowFor(uint64_t position, uint32_t wanted);
  bool refill(Window& window, uint64_t position, uint32_t wanted);
  // Sizes the next read ahead by how much of a window read ahead was read.
  void learnFrom(const Window& window);

  trv::FileReader* file_ = nullptr;
  Window windows_[2];
  size_t last_ = 0;  // the window that answered last
  uint64_t uses_ = 0;
  uint64_t fileSize_ = 0;
  uint64_t position_ = 0;
  bool readAhead_ = false;
  uint32_t aheadFill_ = kCachedReaderWindow;
};

}  // namespace vorlan::mp4
