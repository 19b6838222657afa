#include "trv/glue/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "trv/glue/rows.h"

namespace trv {

CircularBuffer::CircularBuffer(uint32_t minimumBytes) {
  uint32_t capacity = 1;
  while (capacity < minimumBytes && capacity < (1u << 31)) capacity <<= 1;
  ring_.assign(capacity, 0);
}

// The two runs of an n-byte copy at a position: up to the end, then from 0.
struct Split {
  uint32_t at, first, second;
};

static Split split(int32_t position, int32_t n, uint32_t capacity) {
  const uint32_t count = n <= 0 ? 0 : std::min(static_cast<uint32_t>(n), capacity);
  const uint32_t at = static_cast<uint32_t>(position) & (capacity - 1);
  const uint32_t first = std::min(count, capacity - at);
  return {at, first, count - first};
}

void CircularBuffer::read(uint8_t* destination, int32_t n) {
  if (destination == nullptr) return;
  const Split s = split(positions_[0], n, capacity());
  std::memcpy(destination, ring_.data() + s.at, s.first);
  std::memcpy(destination + s.first, ring_.data(), s.second);
  positions_[0] = static_cast<int32_t>((s.at + s.first + s.second) & (capacity() - 1));
}

void CircularBuffer::write(const uint8_t* source, int32_t n) {
  if (source == nullptr) return;
  const Split s = split(positions_[1], n, capacity());
  std::memcpy(ring_.data() + s.at, source, s.first);
  std::memcpy(ring_.data(), source + s.first, s.second);
  positions_[1] = static_cast<int32_t>((s.at + s.first + s.second) & (capacity() - 1));
}

void setPairByMask(int32_t* pair, int32_t value, int32_t mask) {
  if (pair == nullptr) return;
  if (mask & 1) pair[0] = value;
  if (mask & 2) pair[1] = value;
}

namespace audio {

namespace {
constexpr uint32_t kToneRate = 48000;
}  // namespace

ToneGenerator::ToneGenerator(int32_t frequencyHz, uint32_t bytesPerSample)
    : phaseStep_(static_cast<float>(frequencyHz) * 6.2831855f / static_cast<float>(kToneRate)),
      amplitude_(bytesPerSample >= 1 && bytesPerSample <= 4 ? int64_t{1} << (8 * bytesPerSample - 1) : 0),
      bytesPerSample_(static_cast<int32_t>(std::min<uint32_t>(bytesPerSample, 4))) {}

void ToneGenerator::generate(uint8_t* destination, int32_t count, int32_t strideInSamples) {
  if (destination == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    const float phase = static_cast<float>(counter_) * phaseStep_;
    const float scaled = std::sin(phase) * 0.1f * static_cast<float>(amplitude_);
    auto v = static_cast<uint32_t>(static_cast<int32_t>(scaled));
    // 8-bit samples are unsigned, centred on 128 (as copyAudioSamples reads them).
    if (bytesPerSample_ == 1) v += 0x80u;
    // Whole seconds are whole periods of a whole-hertz tone: the count
    // restarts each second, so the phase stays as exact as in the first one
    // (a float count past 2^24 no longer tells samples apart).
    counter_ = counter_ + 1 == kToneRate ? 0 : counter_ + 1;
    for (int32_t b = 0; b < bytesPerSample_; ++b) destination[b] = static_cast<uint8_t>(v >> (8 * b));
    destination += static_cast<int64_t>(strideInSamples) * bytesPerSample_;
  }
}

}  // namespace audio

bool copyAudioSamples(const uint8_t* source, uint8_t* destination, uint32_t sourceStride,
                      uint32_t destinationStride, uint32_t count, int32_t sourceBytes,
                      int32_t destinationBytes, bool backwards) {
  if (sourceBytes < 1 || sourceBytes > 4 || destinationBytes < 1 || destinationBytes > 4) return false;
  if (source == nullptr || destination == nullptr) return true;
  const auto from = static_cast<uint32_t>(sourceBytes), to = static_cast<uint32_t>(destinationBytes);
  // Samples of one width forwards: a fixed copy a sample, not a call.
  if (from == to && !backwards) {
    copyStridedRows(source, destination, sourceStride, destinationStride, count, from);
    return true;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (from == to) {
      std::memcpy(destination, source, from);
    } else {
      // The sample's bytes at the top of a 32-bit word (8-bit samples are
      // unsigned: their offset of 128 is taken off), then the word's top
      // bytes out: narrowing keeps the high bytes, widening adds zeros.
      uint32_t word = 0;
      for (uint32_t k = 0; k < from; ++k) word |= static_cast<uint32_t>(source[k]) << (8 * (4 - from + k));
      if (from == 1) word ^= 0x80000000u;
      if (to == 1) word ^= 0x80000000u;
      for (uint32_t k = 0; k < to; ++k) destination[k] = static_cast<uint8_t>(word >> (8 * (4 - to + k)));
    }
    destination += destinationStride;
    if (i + 1 < count) {
      // Step only between samples, so a backwards walk never forms an
      // address before the start of the source.
      source = backwards ? source - sourceStride : source + sourceStride;
    }
  }
  return true;
}

void fillSilence(uint8_t* buffer, uint32_t step, uint32_t length, uint32_t count) {
  if (buffer == nullptr) return;
  // A run of one byte is an 8-bit sample, unsigned: its silence is 128, not 0
  // (which is full scale negative).
  const int silence = length == 1 ? 0x80 : 0;
  // Runs that touch each other are one run.
  if (step == length) {
    std::memset(buffer, silence, size_t{length} * count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(buffer, silence, length);
    if (i + 1 < count) buffer += step;
  }
}

int32_t swapAudioSampleBytes(uint8_t* buffer, uint32_t length, int32_t bytesPerSample) {
  if (buffer == nullptr) return 0;
  // A 1-byte sample has no byte order: it stays where it is.
  if (bytesPerSample == 1) return static_cast<int32_t>(length);
  const uint32_t width = bytesPerSample == 2 || bytesPerSample == 4 ? static_cast<uint32_t>(bytesPerSample) : 3;
  const uint32_t covered = length / width * width;
  for (uint32_t at = 0; at < covered; at += width) std::reverse(buffer + at, buffer + at + width);
  return static_cast<int32_t>(covered);
}

}  // namespace trv
