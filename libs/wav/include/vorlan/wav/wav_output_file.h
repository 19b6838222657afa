#pragma once
// A WAV file being written: the header goes out ahead of the first audio
// bytes, the sizes are patched at close, and a file whose RIFF size passes
// 32 bits becomes RF64. The file is written under a temporary name beside
// the target and renamed over it when it closes cleanly.
#include <cstdint>
#include <string>

#include "trv/glue/file_writer.h"
#include "vorlan/wav/wav_format.h"

namespace vorlan::wav {

class WavOutputFile {
 public:
  explicit WavOutputFile(uint64_t largestPlainRiffSize = kLargestPlainRiffSize)
      : largestPlainRiffSize_(largestPlainRiffSize) {}
  ~WavOutputFile();
  WavOutputFile(const WavOutputFile&) = delete;
  WavOutputFile& operator=(const WavOutputFile&) = delete;

  bool open(const std::wstring& path, uint16_t channels, uint16_t bytesPerSample, bool bext);
  // False when the bytes could not all be written.
  bool write(const void* bytes, uint32_t n);
  // Patches the sizes and puts the file in place; true when nothing is open.
  bool close();
  // Ends the file without putting it in place: what was written is
  // removed, and a file already under the target name stays as it was.
  void abandon();
  bool isOpen() const { return open_; }
  uint64_t sampleFramesWritten() const { return sampleFrames_; }

 private:
  bool flushHeader();
  void discard();

  uint64_t largestPlainRiffSize_;
  WrittenHeader header_;
  bool headerPending_ = false;
  uint64_t sampleFrames_ = 0;
  uint64_t length_ = 0;  // bytes written to the file
  trv::FileWriter file_;
  uint32_t blockAlignment_ = 0;
  bool failed_ = false;
  bool open_ = false;
  std::wstring target_;
  std::wstring temporary_;
};

}  // namespace vorlan::wav
