#include "scc_writer.h"

#include <cstring>

#include "trv/glue/captions.h"
#include "trv/identifiers.h"
#include "trv/sample.h"

namespace vorlan::sccwriter {

namespace {

const char kHex[] = "0123456789abcdef";
constexpr char kHeader[] = "Scenarist_SCC V1.0";

// Whether n bytes (at most a padding section's) are equal, eight at a time.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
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

bool SccWriter::writeSample(TRVSample* sample) {
  TRVDataSample* data = sample->getData();
  const auto* buffer = data != nullptr ? static_cast<const uint8_t*>(data->getBuffer(0)) : nullptr;
  const uint8_t* triplets = nullptr;
  size_t bytes = 0;
  if (buffer == nullptr || !layout_.find(buffer, data->getSize(0), &triplets, &bytes)) {
    newLine_ = true;
    return true;
  }
  // Most frames of a programme carry the same padding: a section equal to
  // the last one without a pair to write ends the line the same way.
  if (bytes == silentSize_ && sameBytes(triplets, silent_, bytes)) {
    newLine_ = true;
    return true;
  }
  if (!writePairs(sample, triplets, triplets + bytes)) {
    silentSize_ = bytes;
    std::memcpy(silent_, triplets, bytes);
  }
  // The text goes to the file in large pieces, its buffer reused.
  return used_ < kOutputSize || flush();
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
    if ((triplet[1] & 0x7F) == 0 && (triplet[2] & 0x7F) == 0) {
      newLine_ = true;
      continue;
    }
    written = true;
    if (newLine_) {
      out = endLine(endLine(out));
      out = writeTimecode(out, sample->getTimecode());
      *out++ = '\t';
      newLine_ = false;
    } else {
      *out++ = ' ';
    }
    out[0] = kHex[triplet[1] >> 4];
    out[1] = kHex[triplet[1] & 15];
    out[2] = kHex[triplet[2] >> 4];
    out[3] = kHex[triplet[2] & 15];
    out += 4;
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
