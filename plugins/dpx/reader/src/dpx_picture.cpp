#include "dpx_picture.h"

#include "trv/glue/rows.h"
#include "trv/glue/sequence_reader.h"
#include "trv/pixel_format.h"

namespace vorlan::dpxreader {

bool describePicture(const dpx::Header& h, SequencePicture* picture) {
  const dpx::PictureSize size = dpx::dpxPictureSize(h);
  picture->width = size.width;
  picture->height = size.height;
  picture->layout = dpx::readLayout(h, size.width);
  const int32_t format = picture->layout.pixelFormat;
  return format >= 0 && trv::pictureFits(size.width, size.height, format) &&
         picture->layout.pictureRow <= static_cast<uint32_t>(trv::rowBytes(size.width, format)) &&
         static_cast<int64_t>(picture->layout.fileRow) * size.height <= INT32_MAX;
}

PictureRead readPicture(dpx::DpxFile& file, const SequencePicture& picture, uint8_t* buffer, uint32_t stride,
                        std::vector<uint8_t>& rows) {
  // Every frame is delivered at the first file's size and in its layout: a
  // file whose header describes other rows cannot be one of its pictures.
  const dpx::Header& h = file.header();
  const dpx::PictureSize size = dpx::dpxPictureSize(h);
  if (size.width != picture.width || size.height != picture.height ||
      !(dpx::readLayout(h, size.width) == picture.layout)) {
    return PictureRead::kUnlike;
  }
  const dpx::ReadLayout& layout = picture.layout;
  // The rows are those the file holds: rows that end on a word, or else,
  // where the layout has them, rows that end where their values end
  // (ImageMagick writes these; FFmpeg reads either). A file too short for
  // its rows, or cut short of the rows its header gives it, fails before
  // anything is allocated for them.
  uint64_t held = 0;
  if (!file.imageBytes(&held)) return PictureRead::kShort;
  const auto lines = static_cast<uint32_t>(picture.height);
  const uint32_t row = dpx::heldRow(h, layout, lines, held);
  const uint64_t pictureBytes = static_cast<uint64_t>(row) * lines;
  if (row == 0 || held < pictureBytes) return PictureRead::kShort;
  uint64_t got = 0;
  if (row == stride && layout.convert == nullptr)
    return file.readImage(buffer, pictureBytes, &got) && got == pictureBytes ? PictureRead::kOk : PictureRead::kShort;
  rows.resize(pictureBytes);
  if (!file.readImage(rows.data(), pictureBytes, &got) || got != pictureBytes) return PictureRead::kShort;
  const auto height = static_cast<size_t>(picture.height);
  if (layout.convert == nullptr) {
    trv::copyRows(rows.data(), row, buffer, stride, layout.pictureRow, height);
  } else {
    trv::convertRows(rows.data(), row, buffer, stride, layout.pictureRow, height, picture.width, layout.convert);
  }
  return PictureRead::kOk;
}

}  // namespace vorlan::dpxreader
