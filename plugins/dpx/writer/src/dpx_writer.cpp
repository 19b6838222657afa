#include "dpx_writer.h"

#include <cstdio>

#include "trv/glue/rows.h"
#include "trv/glue/timecode.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/dpx/dpx_file.h"
#include "vorlan/dpx/dpx_header.h"
#include "vorlan/dpx/dpx_layout.h"

namespace vorlan::dpxwriter {

namespace {
constexpr size_t kNameCharacters = 256;  // including the terminating NUL
}  // namespace

// The last path component serves as both folder and base name. "/a/shot" and "/a/shot/" both give
// folder "/a/shot/" and base name "shot", so time code 42 becomes "/a/shot/shot.00000042.dpx".
Target targetFromPath(const std::wstring& path) {
  std::wstring text = path;
  if (!text.empty() && text.back() == L'/') text.pop_back();
  const size_t slash = text.rfind(L'/');
  return {text + L"/", slash == std::wstring::npos ? text : text.substr(slash + 1)};
}

std::wstring frameFileName(const Target& target, uint32_t timecode) {
  wchar_t digits[16];
  // Eight digits is a minimum width: a uint32_t can need ten, which still fits the buffer with its
  // NUL.
  std::swprintf(digits, 16, L"%08u", timecode);
  std::wstring name = target.folder + target.baseName + L"." + digits + L".dpx";
  return name.size() < kNameCharacters ? name : std::wstring();
}

uint32_t DpxWriter::nameCount(uint32_t timecode, int32_t nominal) {
  // A job's running time code starts the day again after its last frame,
  // while the sequence is read back in the order of its names: past
  // midnight the names go on counting, so that they still sort as the
  // frames came. The header keeps the time code of the day.
  const int64_t day = trv::framesPerDay(nominal, dropFlag_ != 0);
  if (lastTimecode_ >= 0 && day > 0 && timecode < lastTimecode_ && (lastTimecode_ + 1) % day == 0) daysPassed_ += day;
  lastTimecode_ = timecode;
  const int64_t count = int64_t{timecode} + daysPassed_;
  return count <= UINT32_MAX ? static_cast<uint32_t>(count) : timecode;
}

DpxWriter::DpxWriter()
    : ChainFilter({.missingRecord = kStatusOk,
                   .setPropertyAnswersNext = true,
                   .appendAnswersNext = true,
                   .endOfStreamAnswersNext = false}) {}

DpxWriter::~DpxWriter() {
  if (logger_ != nullptr) logger_->release();
}

// Without a logger the message is dropped, and the caller's returned status is the only sign of
// failure.
void DpxWriter::log(const std::string& text, std::source_location where) {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, "DpxWriter::process", static_cast<int32_t>(where.line()));
}

void DpxWriter::takeProperty(const TRVProperty& record) {
  namespace p = trv::prop;
  switch (record.id()) {
    case kPropPixelFormat:
      pixelFormat_ = record.value32();
      break;
    case kPropFrameGeometry: {
      const auto g = record.get<p::FrameGeometry>();
      width_ = g.width;
      height_ = g.height;
      break;
    }
    case kPropTimecode:
      // Only the drop flag is kept from this property; the frame count comes from each sample.
      dropFlag_ = record.get<p::Timecode>().dropFlag;
      break;
    case kPropFrameRate: {
      const auto r = record.get<p::FrameRate>();
      rateNumerator_ = r.numerator;
      rateDenominator_ = r.denominator;
      break;
    }
    case kPropLogger:
      // The reference held here is the one the destructor releases.
      trv::holdReference(logger_, record.get<p::Logger>().value);
      break;
    default:
      break;
  }
}

// No exception leaves this call: one thrown below, such as by a failed row buffer allocation,
// becomes an out-of-memory status.
TRVStatus DpxWriter::process(TRVSample* sample) {
  try {
    return writeFrame(sample);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

TRVStatus DpxWriter::writeFrame(TRVSample* sample) {
  TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
  if (video == nullptr) {
    if (next() != nullptr) return next()->process(sample);
    log("sample is empty or sample has no video data");
    return kStatusWrongData;
  }
  // The time code of a frame needs a rate to count in.
  if (rateNumerator_ <= 0 || rateDenominator_ <= 0) {
    log("no frame rate for the time code of frame " + std::to_string(sample->getFrameNumber()));
    return kStatusWrongData;
  }
  const int32_t nominal = (rateNumerator_ + rateDenominator_ / 2) / rateDenominator_;
  const trv::TimeFields tc = trv::framesToTimecode(sample->getTimecode(), nominal, dropFlag_ != 0);
  const std::wstring name = frameFileName(target_, nameCount(static_cast<uint32_t>(sample->getTimecode()), nominal));
  // The file holds the picture's rows at its own row length, in the layout
  // its header describes; a format with no DPX description is refused before
  // any file exists.
  const dpx::WriteLayout layout = dpx::writeLayout(pixelFormat_, width_);
  if (!layout.supported || height_ <= 0) {
    log("pixel format " + std::to_string(pixelFormat_) + " at " + std::to_string(width_) + "x" +
        std::to_string(height_) + " cannot be written as DPX");
    return kStatusUnsupportedColorSpace;
  }
  const auto* picture = static_cast<const uint8_t*>(video->getBuffer(0));
  const int64_t stride = video->getStride(0);
  const int64_t size = picture != nullptr ? video->getSize(0) : 0;
  const uint64_t pictureBytes = static_cast<uint64_t>(layout.fileRow) * static_cast<uint32_t>(height_);
  if (picture == nullptr || stride < layout.pictureRow || pictureBytes > 0x7FFFFFFFu ||
      stride * (height_ - 1) + layout.pictureRow > size) {
    log("the picture of frame " + std::to_string(sample->getFrameNumber()) + " is smaller than " +
        std::to_string(width_) + "x" + std::to_string(height_));
    return kStatusWrongData;
  }
  // Rows already at the file's length are written from the picture itself.
  const uint8_t* fileRows = picture;
  if (layout.convert != nullptr) {
    rows_.resize(pictureBytes);
    trv::convertRows(picture, static_cast<size_t>(stride), rows_.data(), layout.fileRow, layout.fileRow,
                     static_cast<size_t>(height_), width_, layout.convert);
    fileRows = rows_.data();
  } else if (stride != layout.fileRow) {
    rows_.resize(pictureBytes);
    trv::copyRows(picture, static_cast<size_t>(stride), rows_.data(), layout.fileRow, layout.fileRow,
                  static_cast<size_t>(height_));
    fileRows = rows_.data();
  }
  const dpx::Header header =
      dpx::buildDpxHeader(width_, height_, pixelFormat_, static_cast<uint32_t>(rateNumerator_),
                          static_cast<uint32_t>(rateDenominator_), static_cast<uint32_t>(pictureBytes),
                          {tc.hours, tc.minutes, tc.seconds, tc.frames, dropFlag_ != 0});
  // Two frames with one time code would share a file: the second is refused
  // rather than replacing the first. A frame that is not written is a write
  // error, so that the job ends as a failure.
  if (!name.empty() && written_.count(name) != 0) {
    log("time code already written, file " + pathToUtf8(name.c_str()));
    return kStatusWriteError;
  }
  dpx::DpxOutputFile file;
  if (name.empty() || !file.create(name.c_str(), header)) {
    log("failed to open file" + pathToUtf8(name.c_str()));
    return kStatusWriteError;
  }
  if (!file.writeImage(fileRows, pictureBytes) || !file.finish()) {
    log("failed to write video, sample frame number - " + std::to_string(sample->getFrameNumber()));
    return kStatusWriteError;
  }
  written_.insert(name);
  if (next() != nullptr) next()->process(sample);
  return kStatusOk;
}

}  // namespace vorlan::dpxwriter
