/*
 * Serialises caption blocks into a project file and parses one back, both through a fixed header
 * image kept in memory. The writer gathers the media path, mask bits and block records first, then
 * puts the whole file under a partial name and renames it into place. The reader must open a file
 * before its blocks can be read, because opening loads the header that supplies the record count
 * and leaves the file position at the first record. A failed open or block read wipes the reader's
 * state, so later queries find no channels, path or blocks.
 */
#include "vorlan/cceditor/caption_project.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "trv/filter.h"
#include "vorlan/common/fresh_file.h"
#include "vorlan/common/partial_target_name.h"
#include "vorlan/common/regular_file.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::cceditor {
namespace {

constexpr char kProjectMagic[kProjectMagicSize] = "trv cce project";
constexpr char kBlockMagic[kProjectMagicSize] = "trv cce block";
// The fields lie without gaps: 512 path units of two bytes fill 20 to 1043, the channel mask takes
// one byte, and the eight-byte service mask ends at 1045 + 8 = 1053, the header's size.
constexpr size_t kCountOffset = 16, kPathOffset = 20, kChannelMaskOffset = 1044, kServiceMaskOffset = 1045;
constexpr TRVStatus kWriteError = 18;

template <typename T>
T load(const uint8_t* bytes, size_t offset) {
  // Copied bytewise because fields may be unaligned, as the service mask at odd offset 1045 is.
  // Values keep the host's byte order.
  T value{};
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}
template <typename T>
void store(uint8_t* bytes, size_t offset, T value) {
  std::memcpy(bytes + offset, &value, sizeof value);
}

// The partial name of one save of the project at path, beside it: every
// save has its own, so two saves of one project (an autosave and an export
// to it, or two editors of one media) never write into one file.
std::string partialPathOf(const std::wstring& path) {
  static std::atomic<uint64_t> saves{0};
  return pathToUtf8(partialTargetPath(path, static_cast<uint64_t>(::getpid()), saves.fetch_add(1)).c_str());
}

// A new, empty regular file at path, made afresh (a link or a stale file
// under the name is taken away, never written through).
std::FILE* createFile(const std::string& path) {
  const int fd = createFreshFile(path);
  if (fd < 0) return nullptr;
  struct stat st {};
  std::FILE* file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fdopen(fd, "wb") : nullptr;
  // Once fdopen succeeds the stream owns the descriptor, so it is closed here only when no stream
  // was made.
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

CaptionProjectWriter::CaptionProjectWriter() { std::memcpy(header_, kProjectMagic, kProjectMagicSize); }

void CaptionProjectWriter::setMediaPath(const std::wstring& path) {
  const std::u16string units = toUtf16(std::wstring_view(path));
  // Clearing the whole field first keeps the tail of a longer, earlier path from surviving behind
  // a shorter one.
  std::memset(header_ + kPathOffset, 0, 2 * kProjectPathUnits);
  for (size_t i = 0; i < units.size() && i < kProjectPathUnits; ++i)
    store<char16_t>(header_, kPathOffset + 2 * i, units[i]);
}

uint32_t CaptionProjectWriter::addChannel(int32_t standard, int32_t number,
                                          const enginecaptions::CaptionBlockList& blocks) {
  if (standard == enginecaptions::kCea708) {
    uint64_t mask = load<uint64_t>(header_, kServiceMaskOffset);
    mask |= uint64_t{1} << (static_cast<uint32_t>(number) % 64);
    store(header_, kServiceMaskOffset, mask);
  } else if (standard == enginecaptions::kCea608) {
    // Checked before anything changes, so a refused number leaves masks and records as they were.
    if (number < 0 || number > 3) return 5;
    header_[kChannelMaskOffset] = static_cast<uint8_t>(header_[kChannelMaskOffset] | (1u << number));
  } else {
    return 5;
  }
  records_.reserve(records_.size() + blocks.size() * kProjectRecordSize);
  for (const enginecaptions::CaptionBlock& block : blocks) {
    // Magic and block together must come to kProjectRecordSize, since recordCount() derives the
    // count by dividing the byte total by it. Adding a channel twice leaves its mask bit set but
    // appends its records again.
    records_.insert(records_.end(), kBlockMagic, kBlockMagic + kProjectMagicSize);
    records_.insert(records_.end(), block.bytes(), block.bytes() + enginecaptions::CaptionBlock::kSize);
  }
  return 0;
}

std::vector<uint8_t> CaptionProjectWriter::image() const {
  std::vector<uint8_t> bytes(header_, header_ + kProjectHeaderSize);
  // The count goes into the copy only, as this method is const; writePartial stores it in the
  // header itself.
  store(bytes.data(), kCountOffset, static_cast<uint32_t>(recordCount()));
  bytes.insert(bytes.end(), records_.begin(), records_.end());
  return bytes;
}

CaptionProjectWriter::Partial CaptionProjectWriter::writePartial(const std::wstring& path) {
  store(header_, kCountOffset, static_cast<uint32_t>(recordCount()));
  Partial partial;
  partial.target = pathToUtf8(path.c_str());
  partial.name = partialPathOf(path);
  std::FILE* file = createFile(partial.name);
  if (file == nullptr) {
    // An empty name tells finish that there is nothing to rename or remove.
    partial.name.clear();
    return partial;
  }
  bool ok = std::fwrite(header_, 1, kProjectHeaderSize, file) == kProjectHeaderSize;
  if (ok && !records_.empty()) ok = std::fwrite(records_.data(), 1, records_.size(), file) == records_.size();
  // The final flush decides: a full disk shows only there.
  if (std::fflush(file) != 0) ok = false;
  if (std::fclose(file) != 0) ok = false;
  // After a failed write the name stays set with written false, which makes finish delete the
  // partial file.
  partial.written = ok;
  return partial;
}

bool CaptionProjectWriter::finish(Partial& partial) {
  if (partial.name.empty()) return false;
  // The old project is replaced in one step, never deleted first.
  bool ok = partial.written && std::rename(partial.name.c_str(), partial.target.c_str()) == 0;
  if (!ok) std::remove(partial.name.c_str());
  // The cleared name makes a second finish on the same Partial return false without touching a
  // file.
  partial.name.clear();
  partial.written = false;
  return ok;
}

bool CaptionProjectWriter::write(const std::wstring& path, TRVFilter* filter) {
  Partial partial = writePartial(path);
  const bool ok = finish(partial);
  // Told only after the rename, so on success the filter finds the project already at path.
  if (filter != nullptr) filter->endOfStream(1, ok ? 0 : kWriteError);
  return ok;
}

bool CaptionProjectReader::open(const std::wstring& path) {
  close();
  // Only a regular file can be a project.
  const int fd = openRegularFile(pathToUtf8(path.c_str()));
  file_ = fd < 0 ? nullptr : ::fdopen(fd, "rb");
  if (file_ == nullptr) {
    if (fd >= 0) ::close(fd);
    forget();
    return false;
  }
  struct stat st {};
  if (::fstat(fileno(file_), &st) == 0) fileSize_ = static_cast<uint64_t>(st.st_size);
  if (std::fread(header_, 1, kProjectHeaderSize, file_) != kProjectHeaderSize ||
      std::memcmp(header_, kProjectMagic, kProjectMagicSize) != 0) {
    forget();
    return false;
  }
  return true;
}

bool CaptionProjectReader::hasChannel(int32_t standard, int32_t number) const {
  // The range checks also keep the shift within the mask's width. With channels 0 and 2 added the
  // mask is 5, so number 2 gives 5 >> 2 = 1, present, and number 1 gives 2 & 1 = 0, absent.
  if (standard == enginecaptions::kCea608 && number >= 0 && number <= 3) return (header_[kChannelMaskOffset] >> number) & 1;
  if (standard == enginecaptions::kCea708 && number >= 1 && number <= 63)
    return (load<uint64_t>(header_, kServiceMaskOffset) >> number) & 1;
  return false;
}

bool CaptionProjectReader::readBlocks() {
  blocks_.clear();
  // Widened to 64 bits so that the multiplication by the record size below cannot overflow.
  const uint64_t count = load<uint32_t>(header_, kCountOffset);
  // The records are read only when the file holds them all, so a count
  // that lies costs no allocation.
  if (file_ == nullptr || fileSize_ < kProjectHeaderSize || (fileSize_ - kProjectHeaderSize) / kProjectRecordSize < count) {
    forget();
    return false;
  }
  // Reading continues where open stopped, directly behind the header. A file of 17315 bytes leaves
  // 16262 after it, room for exactly two records; a count of 3 was refused above.
  std::vector<uint8_t> bytes(count * kProjectRecordSize);
  if (std::fread(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    forget();
    return false;
  }
  blocks_.resize(count);
  for (uint64_t k = 0; k < count; ++k) {
    const uint8_t* record = bytes.data() + k * kProjectRecordSize;
    if (std::memcmp(record, kBlockMagic, kProjectMagicSize) != 0) {
      // One bad record discards the blocks already copied, so callers never see a partly read
      // project.
      forget();
      return false;
    }
    std::memcpy(blocks_[k].bytes(), record + kProjectMagicSize, enginecaptions::CaptionBlock::kSize);
  }
  return true;
}

std::wstring CaptionProjectReader::mediaPath() const {
  std::u16string units;
  for (size_t i = 0; i < kProjectPathUnits; ++i) {
    const char16_t unit = load<char16_t>(header_, kPathOffset + 2 * i);
    // A path that fills all 512 units has no terminating zero; the loop bound ends it instead.
    if (unit == 0) break;
    units.push_back(unit);
  }
  return fromUtf16(units);
}

void CaptionProjectReader::forget() {
  close();
  // A zeroed header makes hasChannel answer false and mediaPath return an empty string.
  std::memset(header_, 0, sizeof header_);
  blocks_.clear();
}

void CaptionProjectReader::close() {
  if (file_ != nullptr) std::fclose(file_);
  // The null pointer lets close run again, as it does from open, forget and the destructor. Header
  // and blocks stay readable after it.
  file_ = nullptr;
}

std::wstring resolveProjectMediaPath(const std::wstring& path) {
  CaptionProjectReader reader;
  if (!reader.open(path)) return path;
  return reader.mediaPath();
}

}  // namespace vorlan::cceditor
