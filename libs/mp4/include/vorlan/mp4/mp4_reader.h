#pragma once
// Positioned byte sources of the atom library. Lengths are signed 32-bit in
// and out; a returned pointer stays valid until the next call on the reader.
#include <cstdint>
#include <memory>

namespace vorlan::mp4 {

class CachedReaderBase {
 public:
  // Bytes at the read position; the position does not move. At the end of
  // the file the length comes back 0.
  virtual const uint8_t* peek(int32_t& length) = 0;
  // As peek, then the position moves past the bytes returned.
  virtual const uint8_t* read(int32_t& length) = 0;
  virtual bool seek(uint64_t position) = 0;
  virtual uint64_t position() const = 0;
  virtual uint64_t size() const = 0;
  // Copies up to count bytes from the read position into out and moves past
  // them; answers the bytes copied (fewer at the end of the file or on an
  // error). A reader may move large runs without an intermediate copy.
  virtual uint64_t readInto(uint8_t* out, uint64_t count);
  // Copies up to count bytes at position into out, leaving the read position
  // and what the reader holds as they are; answers the bytes copied.
  virtual uint64_t readAt(uint64_t position, uint8_t* out, uint64_t count);
  // True when readAt may be called from several threads at once (while
  // nothing else uses the reader): parts of a file can then be walked side
  // by side.
  virtual bool readsAtConcurrently() const { return false; }

 protected:
  ~CachedReaderBase() = default;
};

// A reader over bytes held in memory (not owned).
class MemoryReader final : public CachedReaderBase {
 public:
  MemoryReader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  const uint8_t* peek(int32_t& length) override;
  const uint8_t* read(int32_t& length) override;
  bool seek(uint64_t position) override;
  uint64_t position() const override { return position_; }
  uint64_t size() const override { return size_; }
  uint64_t readAt(uint64_t position, uint8_t* out, uint64_t count) override;
  bool readsAtConcurrently() const override { return true; }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

}  // namespace vorlan::mp4
