#include "vorlan/wav/wav_output_file.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "vorlan/common/file_name_limit.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::wav {

WavOutputFile::~WavOutputFile() { close(); }

bool WavOutputFile::open(const std::wstring& path, uint16_t channels, uint16_t bytesPerSample, bool bext) {
  close();
  if (channels == 0 || bytesPerSample == 0 || static_cast<uint32_t>(channels) * bytesPerSample > 0xFFFF) return false;
  target_ = path;
  temporary_ = fromUtf8(partialBeside(pathToUtf8(path.c_str())));
  if (!file_.create(temporary_.c_str())) return false;
  blockAlignment_ = static_cast<uint32_t>(channels) * bytesPerSample;
  header_ = buildWavHeader(channels, bytesPerSample, bext);
  headerPending_ = true;
  sampleFrames_ = 0;
  length_ = 0;
  failed_ = false;
  open_ = true;
  return true;
}

bool WavOutputFile::flushHeader() {
  if (!headerPending_) return true;
  headerPending_ = false;
  length_ += header_.bytes.size();
  if (!file_.write(header_.bytes.data(), static_cast<uint32_t>(header_.bytes.size()))) failed_ = true;
  return !failed_;
}

bool WavOutputFile::write(const void* bytes, uint32_t n) {
  if (!open_) return false;
  flushHeader();
  if (n > 0 && !file_.write(bytes, n)) failed_ = true;
  length_ += n;
  sampleFrames_ += n / blockAlignment_;
  return !failed_;
}

void WavOutputFile::discard() {
  file_.close();
  std::error_code ec;
  std::filesystem::remove(pathToUtf8(temporary_.c_str()), ec);
}

void WavOutputFile::abandon() {
  if (!open_) return;
  open_ = false;
  sampleFrames_ = 0;
  discard();
}

bool WavOutputFile::close() {
  if (!open_) return true;
  open_ = false;
  flushHeader();
  // A chunk of an odd size is followed by a pad byte that its size does not
  // count; the RIFF size does.
  const uint64_t dataSize = length_ - header_.dataPosition - kChunkHeaderBytes;
  if (dataSize % 2 != 0) {
    const uint8_t pad = 0;
    if (!file_.write(&pad, 1)) failed_ = true;
    ++length_;
  }
  bool ok = !failed_;
  for (const HeaderPatch& patch :
       sizePatches(length_, header_.dataPosition, dataSize, sampleFrames_, largestPlainRiffSize_)) {
    ok = ok && file_.seek(static_cast<int64_t>(patch.position)) &&
         file_.write(patch.bytes.data(), static_cast<uint32_t>(patch.bytes.size()));
  }
  ok = file_.close() && ok;
  sampleFrames_ = 0;
  if (!ok) {
    discard();
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(pathToUtf8(temporary_.c_str()), pathToUtf8(target_.c_str()), ec);
  if (ec) {
    discard();
    return false;
  }
  return true;
}

}  // namespace vorlan::wav
