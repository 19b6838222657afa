#include "trv/glue/file_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include "vorlan/common/block_writer.h"
#include "vorlan/common/fresh_file.h"
#include "vorlan/common/text_encoding.h"

namespace trv {

static_assert(FileWriter::kBufferSize == vorlan::BlockWriter::kBlockSize);

FileWriter::FileWriter() = default;

FileWriter::~FileWriter() { close(); }

bool FileWriter::open(const wchar_t* path, const char* mode) {
  close();
  if (path == nullptr || mode == nullptr) return false;
  file_ = std::fopen(vorlan::pathToUtf8(path).c_str(), mode);
  return adoptStream();
}

bool FileWriter::create(const wchar_t* path) {
  close();
  if (path == nullptr) return false;
  const int fresh = vorlan::createFreshFile(vorlan::pathToUtf8(path));
  if (fresh < 0) return false;
  file_ = ::fdopen(fresh, "w+b");
  if (file_ == nullptr) ::close(fresh);
  return adoptStream();
}

bool FileWriter::adoptStream() {
  if (file_ == nullptr) return false;
  // Every byte goes through the block by the descriptor; the stream only
  // opened the file as its mode asks.
  const int descriptor = fileno(file_);
  struct stat st {};
  const bool known = fstat(descriptor, &st) == 0;
  const bool positioned = !known || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
  const off_t at = positioned ? lseek(descriptor, 0, SEEK_CUR) : 0;
  writer_ = std::make_unique<vorlan::BlockWriter>(descriptor, at > 0 ? static_cast<uint64_t>(at) : 0, positioned);
  return true;
}

bool FileWriter::write(const void* data, uint32_t length) {
  if (file_ == nullptr || (data == nullptr && length != 0)) return false;
  return writer_->write(data, length);
}

bool FileWriter::seek(int64_t position) {
  if (file_ == nullptr || position < 0) return false;
  return writer_->moveTo(static_cast<uint64_t>(position));
}

bool FileWriter::seekToEnd() {
  const int64_t end = size();
  return end >= 0 && writer_->moveTo(static_cast<uint64_t>(end));
}

int64_t FileWriter::size() {
  if (file_ == nullptr) return -1;
  writer_->flush();
  struct stat st {};
  if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool FileWriter::copyFrom(int sourceDescriptor, int64_t offset, uint64_t length, const FileIdentity* source) {
  if (file_ == nullptr || sourceDescriptor < 0 || offset < 0) return false;
  return writer_->copyFrom(sourceDescriptor, static_cast<uint64_t>(offset), length, source);
}

uint32_t FileWriter::pending() const { return writer_ ? static_cast<uint32_t>(writer_->held()) : 0; }

bool FileWriter::close() {
  if (file_ == nullptr) return true;
  const bool flushed = writer_->flush();
  writer_.reset();
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return flushed && closed;
}

}  // namespace trv
