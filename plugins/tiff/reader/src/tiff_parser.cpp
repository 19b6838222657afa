#include "tiff_parser.h"

#include "tiff_image.h"
#include "tiff_sequence.h"
#include "trv/identifiers.h"
#include "trv/pixel_format.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::tiffreader {

namespace {
std::string sizeText(int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }
}  // namespace

TIFFParser::TIFFParser() : SequenceReaderBase({"TIFFParser", kTiffExtension, "tif", kStatusUnsupportedFile}) {
  pixelFormat_ = kPixelFormatRgb16;
}

TRVStatus TIFFParser::describeFirst(const std::wstring& path) {
  // Every frame is read at the size of the first file in frame order.
  const std::string first = pathToUtf8(path.c_str());
  TiffSize size;
  if (!readTiffSize(first, size, [this](const std::string& m) { logOpen(m); })) {
    logOpen("failed to open tiff file " + first);
    return kStatusUnsupportedFile;
  }
  if (!fitsPicture(size)) {
    logOpen("unsupported picture size " + sizeText(size.width, size.height) + " in " + first);
    return kStatusUnsupportedFile;
  }
  // A layout no frame of it can be read in ends the open, not every read.
  if (!size.unreadable.empty()) {
    logOpen("unsupported TIFF layout in " + first + ": " + size.unreadable);
    return kStatusUnsupportedFile;
  }
  width_ = static_cast<int32_t>(size.width);
  height_ = static_cast<int32_t>(size.height);
  bitsPerSample_ = size.bitsPerSample;
  return kStatusOk;
}

TRVStatus TIFFParser::readFile(int32_t frame, const std::wstring& file, TRVSample** out) {
  const std::string path = pathToUtf8(file.c_str());
  TRVStatus made = kStatusOk;
  TRVDataSample* video = newPicture(&made);
  if (video == nullptr) return made;
  TiffSize found;
  const TiffResult result =
      readTiffPicture(path, width_, height_, static_cast<uint8_t*>(video->getBuffer(0)),
                      static_cast<size_t>(video->getStride(0)), found, [this](const std::string& m) { logRead(m); });
  if (result == TiffResult::kOk) return deliver(out, video, frame, frame);
  if (result == TiffResult::kOpenFailed) {
    logRead("failed to open file " + path);
  } else if (result == TiffResult::kWrongSize) {
    logRead("frame number " + std::to_string(frame) + " is " + sizeText(found.width, found.height) +
            ", the sequence is " + sizeText(width_, height_) + ", frame path - " + path);
  } else {
    logRead("failed to read RGBA image, frame number - " + std::to_string(frame) + ", frame path - " + path +
            ", width - " + std::to_string(width_) + ", height - " + std::to_string(height_));
  }
  // A damaged picture is a failed read, never a status the tools count as success.
  video->release();
  return kStatusReadError;
}

}  // namespace vorlan::tiffreader
