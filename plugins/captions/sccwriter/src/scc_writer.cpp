#include "scc_writer.h"

#include "trv/glue/captions.h"
#include "trv/identifiers.h"
#include "trv/sample.h"

namespace vorlan::sccwriter {

namespace {

constexpr const char* kCrLf = "\r\n";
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
  bool fieldOne = false;
  if (buffer != nullptr && trv::findCaptionAncPacket(buffer, data->getSize(0), &payload, &size, nullptr) == 1 &&
      trv::findCdpCcData(buffer + payload, size, &first, &count)) {
    for (int32_t k = 0; k < count; ++k) {
      const uint8_t* triplet = buffer + payload + first + k * trv::kCcTripletSize;
      // cc_valid set and cc_type 0: a CEA-608 pair of field 1.
      if ((triplet[0] & 0x07) != 0x04) continue;
      fieldOne = true;
      if ((triplet[1] & 0x7F) == 0 && (triplet[2] & 0x7F) == 0) {
        newLine_ = true;
        continue;
      }
      if (newLine_) {
        text_ += kCrLf;
        text_ += kCrLf;
        text_ += timecodeText(sample->getTimecode());
        text_ += '\t';
        newLine_ = false;
      } else {
        text_ += ' ';
      }
      for (int b = 1; b <= 2; ++b) {
        text_ += kHex[triplet[b] >> 4];
        text_ += kHex[triplet[b] & 15];
      }
    }
  }
  // A frame without a field-1 pair ends the line as a null pair does: the
  // pairs after it belong to later frames.
  if (!fieldOne) newLine_ = true;
  return true;
}

bool SccWriter::finishFile() {
  text_ += kCrLf;
  text_ += kCrLf;
  return target_.write(text_);
}

}  // namespace vorlan::sccwriter
