#include "scc_writer.h"

#include <cstring>

#include "trv/glue/captions.h"
#include "trv/identifiers.h"
#include "trv/sample.h"

namespace vorlan::sccwriter {

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr size_t kFlushSize = 64 * 1024;
const char kHex[] = "0123456789abcdef";

}  // namespace

SccWriter::SccWriter() : CaptionFileWriter("SCCWriter", kWriterScc) {}

bool SccWriter::startFile() {
  text_ = "Scenarist_SCC V1.0";
  newLine_ = true;
  return true;
}

bool SccWriter::writeSample(TRVSample* sample) {
  TRVDataSample* data = sample->getData();
  const auto* buffer = data != nullptr ? static_cast<const uint8_t*>(data->getBuffer(0)) : nullptr;
  int32_t payload = 0, size = 0, first = 0, count = 0;
  if (buffer == nullptr || trv::findCaptionAncPacket(buffer, data->getSize(0), &payload, &size, nullptr) != 1 ||
      !trv::findCdpCcData(buffer + payload, size, &first, &count)) {
    newLine_ = true;
    return true;
  }
  const uint8_t* triplets = buffer + payload + first;
  const size_t bytes = static_cast<size_t>(count) * trv::kCcTripletSize;
  // Most frames of a programme carry the same padding: a section equal to
  // the last one without a pair to write ends the line the same way.
  if (bytes == silentSize_ && std::memcmp(triplets, silent_, bytes) == 0) {
    newLine_ = true;
    return true;
  }
  if (!writePairs(sample, triplets, triplets + bytes)) {
    silentSize_ = bytes;
    std::memcpy(silent_, triplets, bytes);
  }
  // The text goes to the file in large pieces, its buffer reused.
  if (text_.size() < kFlushSize) return true;
  const bool written = target_.write(text_);
  text_.clear();
  return written;
}

bool SccWriter::writePairs(TRVSample* sample, const uint8_t* triplet, const uint8_t* end) {
  bool fieldOne = false, written = false;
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
      text_ += kCrLf;
      text_ += kCrLf;
      text_ += timecodeText(sample->getTimecode());
      text_ += '\t';
      newLine_ = false;
    } else {
      text_ += ' ';
    }
    const char word[4] = {kHex[triplet[1] >> 4], kHex[triplet[1] & 15], kHex[triplet[2] >> 4], kHex[triplet[2] & 15]};
    text_.append(word, sizeof(word));
  }
  // A frame without a field-1 pair ends the line as a null pair does: the
  // pairs after it belong to later frames.
  if (!fieldOne) newLine_ = true;
  return written;
}

bool SccWriter::finishFile() {
  text_ += kCrLf;
  text_ += kCrLf;
  return target_.write(text_);
}

}  // namespace vorlan::sccwriter
