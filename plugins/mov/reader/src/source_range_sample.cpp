#include "source_range_sample.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <vector>

#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"

namespace vorlan::mov {

std::shared_ptr<const SourceFile> SourceFile::open(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return nullptr;
  const int descriptor = ::open(absolute.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  trv::SourceRange identity;
  if (!trv::describeOpenFile(descriptor, &identity)) {
    ::close(descriptor);
    return nullptr;
  }
  identity.path = absolute.string();
  return std::shared_ptr<const SourceFile>(new SourceFile(descriptor, std::move(identity)));
}

SourceFile::~SourceFile() { ::close(descriptor_); }

namespace {

class SourceRangeSample final : public trv::RefCounted<TRVDataSample> {
 public:
  // side: a data sample without buffers that keeps the levels and the
  // metadata.
  SourceRangeSample(std::shared_ptr<const SourceFile> file, std::vector<trv::SourcePiece> pieces, uint32_t size,
                    uint32_t stride, TRVDataSample* side)
      : file_(std::move(file)), pieces_(std::move(pieces)), capacity_(size), size_(size), stride_(stride),
        side_(side) {
    if (pieces_.size() == 1) {
      trv::SourceRange range = file_->identity();
      range.offset = pieces_.front().offset;
      range.length = size;
      record_ = trv::sourceRangeRecord(range);
      recordKey_ = trv::kMetaSourceRange;
    } else {
      record_ = trv::sourcePiecesRecord(file_->identity(), pieces_);
      recordKey_ = trv::kMetaSourcePieces;
    }
  }

  const char* getName() override { return "mov reader: bytes as a source range"; }

  TRVStatus clone(TRVDataSample** out) override {
    if (out == nullptr) return kStatusWrongPointer;
    *out = nullptr;
    const void* bytes = getBuffer(0);
    if (bytes == nullptr) return kStatusOutOfMemory;
    const uint32_t size = size_, stride = stride_;
    TRVDataSample* copy = nullptr;
    float peak[kLevelChannels], rms[kLevelChannels];
    for (int32_t c = 0; c < kLevelChannels; ++c) peak[c] = getPeakLevel(c), rms[c] = getRmsLevel(c);
    if (trv::createDataSample(&copy, nullptr, &size, &stride, 1, peak, rms) != kStatusOk || copy == nullptr)
      return kStatusOutOfMemory;
    if (size > 0) std::memcpy(copy->getBuffer(0), bytes, size);
    *out = copy;
    return kStatusOk;
  }

  // The bytes, read on the first call: from then on the buffer may be
  // changed in place, so the range is no longer answered.
  void* getBuffer(int32_t i) override {
    if (i != 0) return nullptr;
    handedOut_.store(true);
    std::call_once(read_, [this] { readBytes(); });
    return bytes_;
  }
  int32_t getSize(int32_t i) override { return i == 0 ? static_cast<int32_t>(size_) : 0; }
  int32_t getStride(int32_t i) override { return i == 0 ? static_cast<int32_t>(stride_) : 0; }
  int32_t getBufferCount() override { return 1; }
  void setSizes(const int32_t* sizes, int32_t n) override {
    if (sizes != nullptr && n >= 1) size_ = std::min(sizes[0] < 0 ? 0u : static_cast<uint32_t>(sizes[0]), capacity_);
  }

  float getPeakLevel(int32_t channel) override { return side_->getPeakLevel(channel); }
  float getRmsLevel(int32_t channel) override { return side_->getRmsLevel(channel); }
  void setLevels(const float* peak, const float* rms) override { side_->setLevels(peak, rms); }

  void setMetadata(int32_t key, const void* data, uint32_t length) override {
    // Whoever sets the range key replaces the range: it is not the file's any more.
    if (key == trv::kMetaSourceRange || key == trv::kMetaSourcePieces) handedOut_.store(true);
    side_->setMetadata(key, data, length);
  }
  const void* getMetadata(int32_t key) override {
    if (key == recordKey_ && !handedOut_.load()) return record_.data();
    return side_->getMetadata(key);
  }
  int32_t getMetadataSize(int32_t key) override {
    if (key == recordKey_ && !handedOut_.load()) return static_cast<int32_t>(record_.size());
    return side_->getMetadataSize(key);
  }

 private:
  ~SourceRangeSample() override {
    trv::freeAlignedBuffer(bytes_);
    side_->release();
  }

  // A read that fails leaves no buffer, as a sample whose allocation failed.
  void readBytes() {
    auto* bytes = static_cast<uint8_t*>(trv::allocAlignedBuffer(std::max<uint32_t>(capacity_, 1)));
    if (bytes == nullptr) return;
    uint32_t done = 0;
    for (const trv::SourcePiece& piece : pieces_) {
      const uint32_t end = done + static_cast<uint32_t>(piece.length);
      for (uint64_t at = piece.offset; done < end;) {
        const ssize_t n = ::pread(file_->descriptor(), bytes + done, end - done, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
        at += static_cast<uint64_t>(n);
      }
      if (done < end) break;
    }
    if (done < capacity_) {
      trv::freeAlignedBuffer(bytes);
      return;
    }
    bytes_ = bytes;
  }

  std::shared_ptr<const SourceFile> file_;
  std::vector<trv::SourcePiece> pieces_;
  uint32_t capacity_;
  uint32_t size_;
  uint32_t stride_;
  std::vector<uint8_t> record_;
  int32_t recordKey_;
  std::atomic<bool> handedOut_{false};
  std::once_flag read_;
  uint8_t* bytes_ = nullptr;
  TRVDataSample* side_;
};

}  // namespace

TRVStatus createSourceRangeSample(TRVDataSample** out, std::shared_ptr<const SourceFile> file, uint64_t offset,
                                  uint32_t size, uint32_t stride) {
  return createSourcePiecesSample(out, std::move(file), {{offset, size}}, stride);
}

TRVStatus createSourcePiecesSample(TRVDataSample** out, std::shared_ptr<const SourceFile> file,
                                   std::vector<trv::SourcePiece> pieces, uint32_t stride) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  if (!file) return kStatusReadError;
  uint64_t total = 0;
  for (const trv::SourcePiece& piece : pieces) total += piece.length;
  if (pieces.empty() || pieces.size() > trv::kMaxSourcePieces || total > UINT32_MAX) return kStatusWrongData;
  const auto size = static_cast<uint32_t>(total);
  TRVDataSample* side = nullptr;
  if (trv::createDataSample(&side, nullptr, nullptr, nullptr, 0, nullptr, nullptr) != kStatusOk || side == nullptr)
    return kStatusOutOfMemory;
  try {
    *out = new SourceRangeSample(std::move(file), std::move(pieces), size, stride, side);
    return kStatusOk;
  } catch (...) {
    side->release();
    return kStatusOutOfMemory;
  }
}

}  // namespace vorlan::mov
