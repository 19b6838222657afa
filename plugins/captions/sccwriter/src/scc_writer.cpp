#include "scc_writer.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "trv/glue/captions.h"
#include "trv/identifiers.h"
#include "trv/sample.h"
#include "vorlan/captions/hex_digits.h"

namespace vorlan::sccwriter {

namespace {

using captions::kHexDigits;
constexpr char kHeader[] = "Scenarist_SCC V1.0";
// The CDP's sequence counter: two bytes after its identifier, length,
// frame rate and flags.
constexpr size_t kCdpSequenceOffset = 5;

// Whether n bytes (at most a cc_data section's) of a, where the mask is
// set, are the masked bytes b (kept as b & mask), sixteen at a time: whole
// pieces from the start, the last one ending at the end. The kept bytes
// and the mask are 16-byte aligned.
__attribute__((always_inline)) inline bool sameUnderMask(const uint8_t* a, const uint8_t* b, const uint8_t* mask,
                                                         size_t n) {
#if defined(__SSE2__)
  if (__builtin_expect(n >= 16, 1)) {
    __m128i differ = _mm_setzero_si128();
    const auto piece = [&](size_t at, bool aligned) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
      const __m128i m = aligned ? _mm_load_si128(reinterpret_cast<const __m128i*>(mask + at))
                                : _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + at));
      const __m128i y = aligned ? _mm_load_si128(reinterpret_cast<const __m128i*>(b + at))
                                : _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
      differ = _mm_or_si128(differ, _mm_xor_si128(_mm_and_si128(x, m), y));
    };
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      piece(i, true);
      piece(i + 16, true);
    }
    if (i + 16 <= n) {
      piece(i, true);
      i += 16;
    }
    if (i < n) piece(n - 16, false);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
  }
#endif
  uint8_t differ = 0;
  for (size_t i = 0; i < n; ++i) differ |= static_cast<uint8_t>((a[i] & mask[i]) ^ b[i]);
  return differ == 0;
}

char* endLine(char* out) {
  *out++ = '\r';
  *out++ = '\n';
  return out;
}

}  // namespace

SccWriter::SccWriter() : CaptionFileWriter("SCCWriter", kWriterScc) {}

bool SccWriter::startFile() {
  std::memcpy(text_, kHeader, sizeof(kHeader) - 1);
  used_ = sizeof(kHeader) - 1;
  failed_ = false;
  newLine_ = true;
  return true;
}

inline bool SccWriter::writeFrame(TRVSample* sample) {
  TRVDataSample* data = sample->getData();
  const auto* buffer = data != nullptr ? static_cast<const uint8_t*>(data->getBuffer(0)) : nullptr;
  if (buffer == nullptr) {
    newLine_ = true;
    return true;
  }
  const int32_t size = data->getSize(0);
  // Most frames of a programme carry the same padding, and a caption's
  // frames the same with pairs in it: a data part equal to the last one
  // without a pair to write, but for its CDP's sequence counter, the bytes
  // after its triplets and the pairs of its field-1 triplets, has its
  // triplets where that one had them and its field-1 pairs in the same ones.
  if (size != silentSize_ || !sameUnderMask(buffer, silent_, silentMask_, static_cast<size_t>(size))) {
    return writeOther(sample, buffer, size);
  }
  // Mostly one field-1 triplet, with the null pair between captions.
  const uint8_t* first = buffer + fieldOneAt_[0];
  if (fieldOnes_ == 1) {
    if ((first[1] & 0x7F) == 0 && (first[2] & 0x7F) == 0) {
      // Mostly set already: no store then.
      if (!newLine_) newLine_ = true;
      return true;
    }
    // A caption's pair after the first of its line: a separator and its
    // digits, here without a call.
    if (!newLine_) {
      char* out = text_ + used_;
      out[0] = ' ';
      std::memcpy(out + 1, kHexDigits.pair[first[1]], 2);
      std::memcpy(out + 3, kHexDigits.pair[first[2]], 2);
      used_ += 5;
      return used_ < kOutputSize || flush();
    }
  } else if (fieldOnes_ == 0) {
    if (!newLine_) newLine_ = true;
    return true;
  }
  return writeSilentPlaces(sample, buffer);
}

bool SccWriter::writeSample(TRVSample* sample) { return writeFrame(sample); }

TRVStatus SccWriter::process(TRVSample* sample) {
  return processWith(sample, [this](TRVSample* s) { return writeFrame(s); });
}

bool SccWriter::writeOther(TRVSample* sample, const uint8_t* buffer, int32_t size) {
  const uint8_t* triplets = nullptr;
  size_t bytes = 0;
  if (!layout_.find(buffer, size, &triplets, &bytes)) {
    newLine_ = true;
    return true;
  }
  if (!writePairs(sample, triplets, triplets + bytes)) keepSilent(buffer, size, triplets, bytes);
  return used_ < kOutputSize || flush();
}

void SccWriter::keepSilent(const uint8_t* buffer, int32_t size, const uint8_t* triplets, size_t bytes) {
  silentSize_ = -1;
  int32_t payload = 0;
  if (size < 16 || size > kSilentRoom ||
      trv::findCaptionAncPacket(buffer, size, &payload, nullptr, nullptr) != 1) {
    return;
  }
  // Where the triplets lie follows from the bytes before them, the sequence
  // counter aside, and the size (as the triplet layout has it).
  const auto at = static_cast<size_t>(triplets - buffer), end = at + bytes, length = static_cast<size_t>(size);
  std::memcpy(silent_, buffer, length);
  std::memset(silentMask_, 0xFF, end);
  std::memset(silentMask_ + end, 0, length - end);
  for (size_t i = static_cast<size_t>(payload) + kCdpSequenceOffset; i < static_cast<size_t>(payload) + kCdpSequenceOffset + 2 && i < at; ++i) {
    silentMask_[i] = 0;
  }
  fieldOnes_ = 0;
  for (size_t t = at; t + trv::kCcTripletSize <= end; t += trv::kCcTripletSize) {
    if ((buffer[t] & 0x07) != 0x04) continue;
    silentMask_[t + 1] = silentMask_[t + 2] = 0;
    fieldOneAt_[fieldOnes_++] = static_cast<uint16_t>(t);
  }
  // Kept masked: a frame's bytes are compared once masked.
  for (size_t i = 0; i < length; ++i) silent_[i] &= silentMask_[i];
  silentSize_ = size;
}

bool SccWriter::writeSilentPlaces(TRVSample* sample, const uint8_t* buffer) {
  bool written = false;
  char* out = text_ + used_;
  for (size_t i = 0; i < fieldOnes_; ++i) out = writePair(out, sample, buffer + fieldOneAt_[i], &written);
  used_ = static_cast<size_t>(out - text_);
  // The text goes to the file in large pieces, its buffer reused.
  return used_ < kOutputSize || flush();
}

char* SccWriter::writePair(char* out, TRVSample* sample, const uint8_t* triplet, bool* written) {
  if ((triplet[1] & 0x7F) == 0 && (triplet[2] & 0x7F) == 0) {
    newLine_ = true;
    return out;
  }
  *written = true;
  if (newLine_) {
    out = endLine(endLine(out));
    out = writeTimecode(out, sample->getTimecode());
    *out++ = '\t';
    newLine_ = false;
  } else {
    *out++ = ' ';
  }
  std::memcpy(out, kHexDigits.pair[triplet[1]], 2);
  std::memcpy(out + 2, kHexDigits.pair[triplet[2]], 2);
  return out + 4;
}

bool SccWriter::flush() {
  if (used_ > 0 && !target_.write(std::string_view(text_, used_))) failed_ = true;
  used_ = 0;
  return !failed_;
}

bool SccWriter::writePairs(TRVSample* sample, const uint8_t* triplet, const uint8_t* end) {
  bool fieldOne = false, written = false;
  char* out = text_ + used_;
  for (; triplet < end; triplet += trv::kCcTripletSize) {
    // cc_valid set and cc_type 0: a CEA-608 pair of field 1.
    if ((triplet[0] & 0x07) != 0x04) continue;
    fieldOne = true;
    out = writePair(out, sample, triplet, &written);
  }
  used_ = static_cast<size_t>(out - text_);
  // A frame without a field-1 pair ends the line as a null pair does: the
  // pairs after it belong to later frames.
  if (!fieldOne) newLine_ = true;
  return written;
}

bool SccWriter::finishFile() {
  used_ = static_cast<size_t>(endLine(endLine(text_ + used_)) - text_);
  return flush();
}

}  // namespace vorlan::sccwriter
