// Interleaved PCM helpers: a byte ring buffer, a sine tone generator, a
// strided sample copy between integer widths, silence and byte swap.
#pragma once

#include <cstdint>
#include <vector>

namespace trv {

// A byte ring whose capacity is a power of two. It keeps no fill level:
// callers place the read and write positions and track what lies between.
class CircularBuffer {
 public:
  explicit CircularBuffer(uint32_t minimumBytes);

  // Copy n bytes out of / into the ring at the read / write position and
  // advance it; n is limited to the capacity.
  void read(uint8_t* destination, int32_t n);
  void write(const uint8_t* source, int32_t n);

  uint32_t capacity() const { return static_cast<uint32_t>(ring_.size()); }
  // The positions as a pair for setPairByMask: [0] read, [1] write.
  int32_t* positions() { return positions_; }
  uint32_t readPosition() const { return static_cast<uint32_t>(positions_[0]); }
  uint32_t writePosition() const { return static_cast<uint32_t>(positions_[1]); }

 private:
  int32_t positions_[2] = {0, 0};
  std::vector<uint8_t> ring_;
};

// Mask bit 1 sets pair[0], bit 2 sets pair[1].
void setPairByMask(int32_t* pair, int32_t value, int32_t mask);

namespace audio {

// A sine tone at one tenth of full scale, 48 kHz, continuing across calls;
// 1-byte samples are unsigned (centred on 128).
class ToneGenerator {
 public:
  ToneGenerator(int32_t frequencyHz, uint32_t bytesPerSample);
  // count samples, strideInSamples samples apart.
  void generate(uint8_t* destination, int32_t count, int32_t strideInSamples);

 private:
  uint32_t counter_ = 0;
  float phaseStep_;
  int64_t amplitude_;  // full scale: 2^31 does not fit 32 signed bits
  int32_t bytesPerSample_;
};

}  // namespace audio

// Copies count little-endian integer samples with byte strides, converting
// between any two widths of 1 to 4 bytes: a narrower sample keeps the high
// bytes, a wider one gets zero low bytes; 1-byte samples are unsigned (WAV
// 8-bit PCM, offset 128). false, and nothing written, for any other width.
// backwards walks the source down from its last sample.
bool copyAudioSamples(const uint8_t* source, uint8_t* destination, uint32_t sourceStride,
                      uint32_t destinationStride, uint32_t count, int32_t sourceBytes,
                      int32_t destinationBytes, bool backwards);

// Silences count runs of length bytes, step bytes apart: zeroes, except
// that a run of one byte (an unsigned 8-bit sample) gets 128.
void fillSilence(uint8_t* buffer, uint32_t step, uint32_t length, uint32_t count);

// Reverses the byte order of every whole 16-bit (bytesPerSample 2), 32-bit
// (4) or 24-bit (any other value) sample within length; returns the bytes
// covered. 8-bit samples (1) are left as they are, all of length covered.
int32_t swapAudioSampleBytes(uint8_t* buffer, uint32_t length, int32_t bytesPerSample);

}  // namespace trv
