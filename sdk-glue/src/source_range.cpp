#include "trv/glue/source_range.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trv {

namespace {

// offset, length, device, inode, file size, modification time.
constexpr size_t kFixedBytes = 6 * sizeof(uint64_t);
// Descriptors a writer keeps open (a job copies from one or two sources).
constexpr size_t kMaxOpenSources = 8;

}  // namespace

std::vector<uint8_t> sourceRangeRecord(const SourceRange& range) {
  std::vector<uint8_t> record(kFixedBytes + range.path.size() + 1, 0);
  const uint64_t fixed[6] = {range.offset,   range.length,   range.device,
                             range.inode,    range.fileSize, static_cast<uint64_t>(range.modifiedNanoseconds)};
  std::memcpy(record.data(), fixed, kFixedBytes);
  std::memcpy(record.data() + kFixedBytes, range.path.data(), range.path.size());
  return record;
}

bool sourceRangeOf(TRVDataSample* sample, SourceRange* range) {
  if (sample == nullptr || range == nullptr) return false;
  const auto* record = static_cast<const uint8_t*>(sample->getMetadata(kMetaSourceRange));
  const int32_t size = sample->getMetadataSize(kMetaSourceRange);
  if (record == nullptr || size <= static_cast<int32_t>(kFixedBytes) || record[size - 1] != 0) return false;
  uint64_t fixed[6];
  std::memcpy(fixed, record, kFixedBytes);
  range->offset = fixed[0];
  range->length = fixed[1];
  range->device = fixed[2];
  range->inode = fixed[3];
  range->fileSize = fixed[4];
  range->modifiedNanoseconds = static_cast<int64_t>(fixed[5]);
  range->path.assign(reinterpret_cast<const char*>(record + kFixedBytes));
  return !range->path.empty() && range->length <= range->fileSize && range->offset <= range->fileSize - range->length;
}

// count, device, inode, file size, modification time; then the pieces.
constexpr size_t kPiecesFixedBytes = 5 * sizeof(uint64_t);

std::vector<uint8_t> sourcePiecesRecord(const SourceRange& identity, const std::vector<SourcePiece>& pieces) {
  const size_t pieceBytes = pieces.size() * 2 * sizeof(uint64_t);
  std::vector<uint8_t> record(kPiecesFixedBytes + pieceBytes + identity.path.size() + 1, 0);
  const uint64_t fixed[5] = {pieces.size(), identity.device, identity.inode, identity.fileSize,
                             static_cast<uint64_t>(identity.modifiedNanoseconds)};
  std::memcpy(record.data(), fixed, kPiecesFixedBytes);
  uint8_t* at = record.data() + kPiecesFixedBytes;
  for (const SourcePiece& piece : pieces) {
    const uint64_t pair[2] = {piece.offset, piece.length};
    std::memcpy(at, pair, sizeof pair);
    at += sizeof pair;
  }
  std::memcpy(at, identity.path.data(), identity.path.size());
  return record;
}

bool sourcePiecesOf(TRVDataSample* sample, SourceRange* identity, std::vector<SourcePiece>* pieces) {
  if (sample == nullptr || identity == nullptr || pieces == nullptr) return false;
  pieces->clear();
  if (sourceRangeOf(sample, identity)) {
    pieces->push_back({identity->offset, identity->length});
    return true;
  }
  const auto* record = static_cast<const uint8_t*>(sample->getMetadata(kMetaSourcePieces));
  const int32_t size = sample->getMetadataSize(kMetaSourcePieces);
  if (record == nullptr || size <= static_cast<int32_t>(kPiecesFixedBytes) || record[size - 1] != 0) return false;
  uint64_t fixed[5];
  std::memcpy(fixed, record, kPiecesFixedBytes);
  const uint64_t count = fixed[0];
  const size_t pieceBytes = 2 * sizeof(uint64_t);
  if (count == 0 || count > kMaxSourcePieces || kPiecesFixedBytes + count * pieceBytes >= size_t(size)) return false;
  identity->offset = identity->length = 0;
  identity->device = fixed[1];
  identity->inode = fixed[2];
  identity->fileSize = fixed[3];
  identity->modifiedNanoseconds = static_cast<int64_t>(fixed[4]);
  const uint8_t* at = record + kPiecesFixedBytes;
  for (uint64_t i = 0; i < count; ++i, at += pieceBytes) {
    uint64_t pair[2];
    std::memcpy(pair, at, sizeof pair);
    if (pair[1] > identity->fileSize || pair[0] > identity->fileSize - pair[1]) return false;
    pieces->push_back({pair[0], pair[1]});
  }
  identity->path.assign(reinterpret_cast<const char*>(at));
  return !identity->path.empty();
}

bool hasBytesOrPieces(TRVDataSample* sample) {
  if (sample == nullptr) return false;
  SourceRange file;
  std::vector<SourcePiece> pieces;
  return sourcePiecesOf(sample, &file, &pieces) || sample->getBuffer(0) != nullptr;
}

bool answersSource(TRVDataSample* sample) {
  return sample != nullptr &&
         (sample->getMetadata(kMetaSourceRange) != nullptr || sample->getMetadata(kMetaSourcePieces) != nullptr);
}

bool peekBytes(TRVDataSample* sample, uint64_t at, void* out, uint32_t n, SourceFiles* files) {
  if (sample == nullptr || out == nullptr) return false;
  const int32_t size = sample->getSize(0);
  if (size < 0 || at > uint64_t(size) || n > uint64_t(size) - at) return false;
  SourceRange range;
  if (!sourceRangeOf(sample, &range)) {
    const auto* bytes = static_cast<const uint8_t*>(sample->getBuffer(0));
    if (bytes == nullptr) return false;
    std::memcpy(out, bytes + at, n);
    return true;
  }
  SourceFiles once;
  const int descriptor = (files != nullptr ? files : &once)->descriptorFor(range);
  bool ok = descriptor >= 0;
  uint32_t done = 0;
  while (ok && done < n) {
    const ssize_t got = ::pread(descriptor, static_cast<uint8_t*>(out) + done, n - done,
                                static_cast<off_t>(range.offset + at + done));
    if (got < 0 && errno == EINTR) continue;
    ok = got > 0;
    if (ok) done += static_cast<uint32_t>(got);
  }
  return ok;
}

bool describeOpenFile(int descriptor, SourceRange* range) {
  struct stat status {};
  if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  range->device = static_cast<uint64_t>(status.st_dev);
  range->inode = static_cast<uint64_t>(status.st_ino);
  range->fileSize = static_cast<uint64_t>(status.st_size);
  range->modifiedNanoseconds = int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
  return true;
}

namespace {

// Whether two descriptions are of one file in one state: the same file
// (device and inode), neither grown nor written since.
bool sameFileState(const SourceRange& a, const SourceRange& b) {
  return a.device == b.device && a.inode == b.inode && a.fileSize == b.fileSize &&
         a.modifiedNanoseconds == b.modifiedNanoseconds;
}

}  // namespace

struct SourceFiles::Descriptor {
  explicit Descriptor(int d) : descriptor(d) {}
  ~Descriptor() { ::close(descriptor); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int descriptor;
};

SourceFiles::~SourceFiles() = default;

int SourceFiles::descriptorFor(const SourceRange& range, std::shared_ptr<const void>* keep) {
  auto matches = [&](int descriptor) {
    SourceRange now;
    return describeOpenFile(descriptor, &now) && sameFileState(now, range);
  };
  auto handOut = [&](const std::shared_ptr<const Descriptor>& open) {
    if (keep != nullptr) *keep = open;
    checked_.file = range;  // the path's storage is reused frame after frame
    checked_.open = open;
    return open->descriptor;
  };
  // A descriptor kept from before may be of a file since renamed away: the
  // name is opened again once.
  if (auto it = open_.find(range.path); it != open_.end()) {
    if (matches(it->second->descriptor)) return handOut(it->second);
    open_.erase(it);
  }
  if (open_.size() >= kMaxOpenSources) open_.clear();
  const int descriptor = ::open(range.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  auto open = std::make_shared<const Descriptor>(descriptor);
  // The same file, unchanged since the range was taken: anything else (a
  // file renamed over it, one written since) is not copied from.
  if (!matches(descriptor)) return -1;
  open_.emplace(range.path, open);
  return handOut(open);
}

int SourceFiles::descriptorChecked(const SourceRange& range, std::shared_ptr<const void>* keep) {
  if (!checked_.open || checked_.file.path != range.path || !sameFileState(checked_.file, range))
    return descriptorFor(range, keep);
  if (keep != nullptr) *keep = checked_.open;
  return checked_.open->descriptor;
}

}  // namespace trv
