#include "wav_file_info.h"

#include "trv/identifiers.h"
#include "vorlan/wav/wave_reader.h"

namespace vorlan::wavreader {

namespace {

// One track of one channel is a mono layout, of more the layout of one
// track of several channels.
int32_t audioTypeOf(int32_t channels) { return channels < 2 ? 42 : 0x10002; }

}  // namespace

// Sound only: one track, a frame of one sample, nothing known of a picture.
WAVFileInfo::WAVFileInfo() {
  v_.aspectNumerator = v_.aspectDenominator = 1;
  v_.rateNumerator = 1;
  v_.rateDenominator = 0;
  v_.fourCC = 0;
  v_.wrapper = kWrapperWav;
  v_.audioTracks = 1;
  v_.endianness = 0;
  v_.audioType = audioTypeOf(0);
}

bool WAVFileInfo::open(const wchar_t* path) {
  try {
    wav::WaveReader parser;
    if (!parser.open(path)) return false;
    const auto sampleRate = static_cast<int32_t>(parser.sampleRate());
    v_.bitsPerSample = parser.bytesPerSample() * 8;
    v_.audioChannels = parser.channels();
    v_.duration = v_.essenceDuration = static_cast<int32_t>(static_cast<uint32_t>(parser.sampleFrameCount()));
    v_.timecode = static_cast<int32_t>(parser.timeReference());
    v_.rateDenominator = v_.timebase = v_.sampleRate = sampleRate;
    v_.audioType = audioTypeOf(v_.audioChannels);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vorlan::wavreader
