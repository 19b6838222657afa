#include "wav_file_info.h"

#include "vorlan/wav/wave_reader.h"

namespace vorlan::wavreader {

bool WAVFileInfo::open(const wchar_t* path) {
  try {
    wav::WaveReader parser;
    if (!parser.open(path)) return false;
    bitsPerSample_ = parser.bytesPerSample() * 8;
    channels_ = parser.channels();
    sampleFrames_ = static_cast<int32_t>(static_cast<uint32_t>(parser.sampleFrameCount()));
    timeReference_ = parser.timeReference();
    sampleRate_ = parser.sampleRate();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vorlan::wavreader
