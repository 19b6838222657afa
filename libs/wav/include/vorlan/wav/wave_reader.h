#pragma once
// One WAV, RF64 or BW64 file opened for its PCM layout and sample data,
// read through a 64 KiB window so that a run of small reads costs one file
// read per 64 KiB.
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "trv/glue/file_reader.h"
#include "trv/logger.h"
#include "vorlan/wav/wav_format.h"

namespace vorlan::wav {

class WaveReader {
 public:
  static constexpr int32_t kWindowBytes = 65536;

  WaveReader() = default;
  ~WaveReader();
  WaveReader(const WaveReader&) = delete;
  WaveReader& operator=(const WaveReader&) = delete;

  // True when the file is a PCM WAV, RF64 or BW64 with a "data" chunk; may
  // be called again to reopen.
  bool open(const wchar_t* path);
  // Copies count sample frames from frame first on; bytes past the end of
  // the file read as zeros.
  void read(uint8_t* destination, int32_t count, int64_t first);
  // The chunk search: true with the chunk size and the file at its data.
  bool findChunk(const char* id, uint64_t* size);
  // Optional; the reader keeps a reference.
  void setLogger(TRVLogger* logger);

  uint64_t sampleFrameCount() const { return sampleFrameCount_; }
  uint32_t timeReference() const { return timeReference_; }
  uint16_t blockAlignment() const { return layout_.blockAlignment; }
  uint16_t channels() const { return layout_.channels; }
  uint32_t sampleRate() const { return layout_.sampleRate; }
  uint16_t bytesPerSample() const { return layout_.bytesPerSample; }
  int64_t dataPosition() const { return dataPosition_; }

 private:
  bool parseDs64();
  bool parseFmt();
  bool layoutIsUsable() const;
  void readBext();
  // Reads up to n bytes at the file position; returns the count that arrived.
  int64_t readFile(uint8_t* destination, int64_t n);
  void refillWindow(uint8_t* destination, int64_t n);
  // Logs with the caller's source line; __builtin_LINE, as the fuzzing
  // compiler has no std::source_location.
  void log(int32_t level, const char* function, const std::string& text, int32_t line = __builtin_LINE());

  std::array<uint8_t, kWindowBytes> window_{};
  int64_t windowPosition_ = 0;
  uint64_t sampleFrameCount_ = 0;
  uint32_t timeReference_ = 0;
  PcmLayout layout_;
  trv::FileReader file_;
  bool wide_ = false;
  std::map<std::string, uint64_t> ds64Sizes_;
  int64_t firstChunkPosition_ = 0;
  int64_t chunkDataPosition_ = 0;  // where the last chunk found starts
  int64_t dataPosition_ = 0;
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::wav
