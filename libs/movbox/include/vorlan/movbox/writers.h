#pragma once
// Writers of the box model: a 64 KiB cache over the engine's buffered file
// writer, and a growable memory buffer.
#include <cstdint>
#include <memory>
#include <vector>

#include "trv/glue/file_writer.h"
#include "vorlan/movbox/atom.h"

namespace vorlan::movbox {

class CachedFileWriter final : public Writer {
 public:
  static constexpr uint32_t kCacheSize = 65536;

  explicit CachedFileWriter(trv::FileWriter& file);
  ~CachedFileWriter() override;

  bool write(const void* data, uint32_t size) override;
  // After the cached bytes, straight from file to file.
  bool copyFrom(int descriptor, uint64_t offset, uint64_t length, const trv::FileIdentity* source = nullptr) override;
  int64_t position() override { return base_ + fill_; }
  int64_t end() override;
  void seek(int64_t position) override;
  bool seekToEnd() override;
  void setEnd(int64_t position) override;
  bool flush();
  // False once any write to the file failed.
  bool healthy() const { return healthy_; }

 private:
  void followEnd();

  trv::FileWriter& file_;
  std::unique_ptr<uint8_t[]> cache_;
  uint32_t fill_ = 0;
  int64_t base_ = 0;
  int64_t endMark_ = 0;
  bool atEnd_ = false;  // the position is the end of the file's data
  bool healthy_ = true;
};

// All bytes in memory; the end is the largest position written.
class MemoryWriter final : public Writer {
 public:
  bool write(const void* data, uint32_t size) override;
  int64_t position() override { return position_; }
  int64_t end() override { return end_; }
  void seek(int64_t position) override { position_ = position; }
  bool seekToEnd() override {
    position_ = end_;
    return true;
  }
  void setEnd(int64_t position) override {
    end_ = position;
    position_ = position;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
  int64_t end_ = 0;
};

}  // namespace vorlan::movbox
