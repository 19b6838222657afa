/*
 * Turns a display aspect ratio into an MPEG-2 code and stamps it into coded frames in place as
 * they pass down the chain. setProperty works out the code and keeps it, and process writes it
 * into later samples before handing the same sample to the next filter. A ratio therefore affects
 * only the frames that come after it, and frames pass unedited until one has been accepted.
 */
#include "imx_editor.h"

#include <cmath>
#include <string>

#include "trv/property.h"
#include "trv/property_ids.h"
#include "trv/sample.h"

namespace vorlan::adaptors {

namespace {

// Display aspect ratios of aspect_ratio_information 1 to 4 (ISO/IEC 13818-2, 6.3.3).
struct AspectEntry {
  int32_t code;
  float ratio;
};
constexpr AspectEntry kAspects[] = {{1, 1.0f}, {2, 4.0f / 3.0f}, {3, 16.0f / 9.0f}, {4, 2.21f}};

// Sequence header start code and the offset of its aspect/frame-rate byte.
constexpr uint8_t kSequenceHeader[] = {0x00, 0x00, 0x01, 0xB3};
constexpr size_t kAspectByte = 7;

}  // namespace

int32_t imxAspectCode(uint32_t numerator, uint32_t denominator) {
  if (denominator == 0) return 0;
  const float ratio = static_cast<float>(static_cast<double>(numerator) / static_cast<double>(denominator));
  int32_t code = 0;
  // The entries lie further apart than twice the tolerance, so at most one fits: 1920/1080 is
  // 1.778 and gives 3, while 720/576 is 1.25, 0.083 away from 4/3, and gives 0.
  for (const AspectEntry& e : kAspects)
    if (std::fabs(e.ratio - ratio) < 0.01f) code = e.code;  // the last match wins
  return code;
}

bool rewriteImxAspect(uint8_t* frame, size_t size, int32_t code) {
  if (frame == nullptr || size <= kAspectByte) return false;
  // The bound keeps the aspect byte inside the frame, not just the start code: 9 bytes allow p = 0
  // and 1 only.
  for (size_t p = 0; p + kAspectByte < size; ++p) {
    if (frame[p] == kSequenceHeader[0] && frame[p + 1] == kSequenceHeader[1] && frame[p + 2] == kSequenceHeader[2] &&
        frame[p + 3] == kSequenceHeader[3]) {
      // The code fills the upper four bits and the frame rate below stays: 0x24 with code 3
      // becomes 0x34.
      frame[p + kAspectByte] = static_cast<uint8_t>((code << 4) | (frame[p + kAspectByte] & 0x0F));
      return true;
    }
  }
  return false;
}

TRVIMXEditor::TRVIMXEditor() : ChainFilter(trv::ChainAnswers{}) {}

TRVIMXEditor::~TRVIMXEditor() { trv::safeRelease(&logger_); }

void TRVIMXEditor::takeProperty(const TRVProperty& record) {
  if (record.id() == kPropLogger) trv::holdReference(logger_, record.read<TRVLogger*>(4));
}

TRVStatus TRVIMXEditor::setProperty(TRVProperty* record) {
  if (record != nullptr && record->id() == kPropAspectRatio) {
    const int32_t code = imxAspectCode(record->read<uint32_t>(4), record->read<uint32_t>(8));
    if (code == 0) return kStatusNoAspectCode;  // the code stays, the record goes no further
    aspectCode_ = code;
  }
  return ChainFilter::setProperty(record);
}

TRVStatus TRVIMXEditor::process(TRVSample* sample) {
  try {
    TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
    if (video == nullptr) return next() != nullptr ? next()->process(sample) : kStatusWrongPointer;
    auto* buffer = static_cast<uint8_t*>(video->getBuffer(0));
    const int32_t size = video->getSize(0);
    // The size is checked while still signed, since a negative one would turn into a huge size_t
    // in the rewrite.
    if (video->getBufferCount() != 1 || size <= 0 || buffer == nullptr) {
      if (logger_ != nullptr) {
        const std::string text = "sample has no video data, frame number - " + std::to_string(sample->getFrameNumber());
        logger_->log(kLogError, text.c_str(), this, "TRVIMXEditor::process", __LINE__);
      }
      return kStatusWrongData;
    }
    // A frame without a sequence header is no error: the result is ignored and the frame goes on
    // as it came.
    if (aspectCode_ > 0) rewriteImxAspect(buffer, static_cast<size_t>(size), aspectCode_);
    return next() != nullptr ? next()->process(sample) : kStatusOk;
  } catch (...) {
    return kStatusWrongData;
  }
}

}  // namespace vorlan::adaptors
