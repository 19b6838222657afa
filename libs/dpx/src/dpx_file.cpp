#include "vorlan/dpx/dpx_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "vorlan/common/file_name_limit.h"
#include "vorlan/common/fresh_file.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::dpx {

bool DpxFile::open(const wchar_t* path) {
  close();
  header_.fill(0);
  if (path == nullptr) return false;
  file_ = std::fopen(pathToUtf8(path).c_str(), "rb");
  if (file_ == nullptr) return false;
  const size_t got = std::fread(header_.data(), 1, kHeaderBytes, file_);
  // A shorter header (FFmpeg writes 1664 bytes, without the industry
  // headers) is followed by picture bytes, which are no header fields. An
  // offset inside the magic or the offset field itself leaves no field at
  // all: such a header describes no picture, rather than its own bytes as one.
  const uint32_t offset = got >= 8 ? imageOffset(header_) : 0;
  // The file of a small picture after a shorter header may end before 2048
  // bytes: it holds its header when it reaches the image offset.
  if (got < kHeaderBytes && (offset < 8 || offset > got)) return false;
  if (offset < kHeaderBytes) std::fill(header_.begin() + (offset < 8 ? 0 : offset), header_.end(), 0);
  return true;
}

bool DpxFile::readImage(uint8_t* buffer, uint64_t length, uint64_t* got) {
  *got = 0;
  if (file_ == nullptr || std::fseek(file_, 0, SEEK_END) != 0) return false;
  const long end = std::ftell(file_);
  const uint64_t offset = imageOffset(header_);
  if (end < 0 || offset > static_cast<uint64_t>(end)) return false;
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
  const uint64_t n = std::min<uint64_t>(length, static_cast<uint64_t>(end) - offset);
  while (*got < n) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(n - *got, kPieceBytes));
    const size_t read = std::fread(buffer + *got, 1, piece, file_);
    *got += read;
    if (read != piece) return false;
  }
  return true;
}

bool DpxFile::imageBytes(uint64_t* held) {
  *held = 0;
  if (file_ == nullptr || std::fseek(file_, 0, SEEK_END) != 0) return false;
  const long end = std::ftell(file_);
  if (end < 0) return false;
  const uint64_t offset = imageOffset(header_);
  if (offset < static_cast<uint64_t>(end)) *held = static_cast<uint64_t>(end) - offset;
  return true;
}

void DpxFile::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool DpxOutputFile::create(const wchar_t* path, const Header& header) {
  close();
  if (path == nullptr) return false;
  target_ = pathToUtf8(path);
  temporary_ = partialBeside(target_);
  const int fresh = createFreshFile(temporary_);
  if (fresh < 0) return false;
  file_ = ::fdopen(fresh, "wb");
  if (file_ == nullptr) {
    ::close(fresh);
    return false;
  }
  // The pieces are written as they come: no second copy through a buffer.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  return std::fwrite(header.data(), 1, kHeaderBytes, file_) == kHeaderBytes;
}

bool DpxOutputFile::writeImage(const uint8_t* data, uint64_t length) {
  if (file_ == nullptr) return false;
  for (uint64_t done = 0; done < length;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(length - done, kPieceBytes));
    if (std::fwrite(data + done, 1, piece, file_) != piece) return false;
    done += piece;
  }
  return true;
}

bool DpxOutputFile::finish() {
  if (file_ == nullptr) return false;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (closed && std::rename(temporary_.c_str(), target_.c_str()) == 0) return true;
  std::remove(temporary_.c_str());
  return false;
}

void DpxOutputFile::close() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  std::remove(temporary_.c_str());
}

}  // namespace vorlan::dpx
