#include "dpx_insert_writer.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "trv/glue/rows.h"
#include "trv/glue/sequence_files.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "trv/status.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/dpx/dpx_file.h"
#include "vorlan/dpx/dpx_layout.h"

namespace vorlan::dpxinsert {

namespace {
constexpr const char* kOpen = "DpxInsertWriter::open";
constexpr const char* kProcess = "DpxInsertWriter::process";
}  // namespace

DpxInsertWriter::DpxInsertWriter()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .appendAnswersNext = true, .endOfStreamAnswersNext = false}) {}

DpxInsertWriter::~DpxInsertWriter() {
  if (logger_ != nullptr) logger_->release();
}

void DpxInsertWriter::log(const char* function, const std::string& text, std::source_location where) {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, function, static_cast<int32_t>(where.line()));
}

bool DpxInsertWriter::open(const wchar_t* folder) {
  folder_ = folder;
  files_ = trv::listSequenceFiles(folder_, L".dpx");
  if (files_.empty()) {
    log(kOpen, "failed to find dpx files, path - " + pathToUtf8(folder));
    return false;
  }
  dpx::DpxFile first;
  if (!first.open(files_.front().c_str())) {
    log(kOpen, "failed to open file " + pathToUtf8(files_.front().c_str()));
    files_.clear();
    return false;
  }
  firstSize_ = dpx::dpxPictureSize(first.header());
  firstFormat_ = dpx::readLayout(first.header(), firstSize_.width).pixelFormat;
  return true;
}

void DpxInsertWriter::takeProperty(const TRVProperty& record) {
  if (record.id() == kPropInsertPosition) position_ = record.value32();
  if (record.id() == kPropLogger) trv::holdReference(logger_, record.get<trv::prop::Logger>().value);
}

TRVStatus DpxInsertWriter::fail(const std::string& text) {
  failed_ = true;
  std::string whole = text;
  if (journal_) {
    try {
      journal_->restore();
    } catch (const std::exception& e) {
      whole += std::string("; the frames before it could not all be put back: ") + e.what();
    }
    journal_->discard();
  }
  touched_.clear();
  log(kProcess, whole);
  return kStatusWriteError;
}

TRVStatus DpxInsertWriter::endOfStream(int32_t flag, int32_t status) {
  // A run that failed or was stopped elsewhere leaves none of its frames in
  // the sequence either; the chain behind is told that status.
  if (!failed_ && !trv::isSuccessStatus(TRVStatus(status)))
    fail("the insert ended with status " + std::to_string(status));
  if (journal_) journal_->discard();
  touched_.clear();
  return ChainFilter::endOfStream(flag, status);
}

TRVStatus DpxInsertWriter::process(TRVSample* sample) {
  try {
    return overwrite(sample);
  } catch (...) {
  }
  // The frames before this one go back as well.
  try {
    fail("failed to write video: out of memory");
  } catch (...) {
    failed_ = true;
  }
  return kStatusOutOfMemory;
}

TRVStatus DpxInsertWriter::overwrite(TRVSample* sample) {
  // After a failed frame nothing more is written: the frames before it
  // went back, and a later one would be the only new one.
  if (failed_) return kStatusWriteError;
  TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
  if (video == nullptr) {
    if (next() != nullptr) return next()->process(sample);
    log(kProcess, "sample is empty or sample has no video data");
    return kStatusWrongData;
  }
  if (position_ < 0 || static_cast<size_t>(position_) >= files_.size()) {
    log(kProcess, "failed to open file: insert position " + std::to_string(position_) + " is outside the sequence");
    return kStatusAllBits;
  }
  const std::wstring& path = files_[static_cast<size_t>(position_)];
  // Each target keeps its own header: its picture offset, size and layout
  // say where the picture lies and how its rows are stored. The frame is
  // repacked into those rows and must fill exactly the picture already there.
  const std::string failed = "failed to write video, source frame number - " + std::to_string(sample->getFrameNumber());
  // A target that cannot be opened or written, or whose picture the frame
  // does not fill, is a write error; only an insert position past the last
  // file ends the insert (above).
  dpx::DpxFile target;
  if (!target.open(path.c_str())) {
    return fail("failed to open file " + pathToUtf8(path.c_str()));
  }
  const dpx::Header& h = target.header();
  const uint64_t offset = dpx::imageOffset(h);
  const dpx::PictureSize geometry = dpx::dpxPictureSize(h);
  const dpx::ReadLayout layout = dpx::readLayout(h, geometry.width);
  target.close();
  // The frame is a picture of the first file's size and format: a target
  // laid out otherwise (another byte order, depth or size) would be
  // rewritten from bytes that are not its rows.
  if (geometry.width != firstSize_.width || geometry.height != firstSize_.height ||
      layout.pixelFormat != firstFormat_) {
    return fail(failed + ": " + pathToUtf8(path.c_str()) + " is not laid out as the sequence's first file");
  }
  const auto* picture = static_cast<const uint8_t*>(video->getBuffer(0));
  const int64_t size = picture != nullptr ? video->getSize(0) : 0;
  const int64_t stride = video->getStride(0);
  const auto lines = static_cast<uint32_t>(std::max(geometry.height, 0));
  std::error_code ec;
  const uint64_t fileSize = std::filesystem::file_size(pathToUtf8(path.c_str()), ec);
  const uint64_t held = !ec && fileSize >= offset ? fileSize - offset : 0;
  // Rows that end on a word, or rows that end where their values end
  // (ImageMagick's), as the reader reads them; none in a file cut short.
  const uint32_t row = dpx::heldRow(h, layout, lines, held);
  const uint64_t pictureBytes = static_cast<uint64_t>(row) * lines;
  const bool fits = !ec && layout.pixelFormat >= 0 && geometry.height > 0 && row != 0 && pictureBytes <= 0x7FFFFFFFu &&
                    fileSize >= offset && pictureBytes <= held && stride >= layout.pictureRow &&
                    stride * (geometry.height - 1) + layout.pictureRow <= size;
  // A frame that does not fill the picture there fails the insert: ending
  // it as complete would leave the frames after it out without a word.
  if (!fits) return fail(failed + ": the picture does not fit in " + pathToUtf8(path.c_str()));
  rows_.resize(pictureBytes);
  if (layout.restore == nullptr) {
    trv::copyRows(picture, static_cast<size_t>(stride), rows_.data(), row, layout.pictureRow,
                  static_cast<size_t>(geometry.height));
  } else {
    // The restored values fill the unpadded row; any padding after them is zero.
    trv::convertRows(picture, static_cast<size_t>(stride), rows_.data(), row,
                     layout.unpaddedRow != 0 ? layout.unpaddedRow : row, static_cast<size_t>(geometry.height),
                     geometry.width, layout.restore);
  }
  // The picture it replaces is kept first: a write that fails part way (a
  // full disk) puts it back, with the pictures of the frames before it.
  try {
    if (!journal_) journal_ = std::make_unique<vorlan::UndoJournal>(pathToUtf8(path.c_str()));
    touched_.push_back(std::make_unique<vorlan::UndoJournal::PlainFile>(pathToUtf8(path.c_str())));
    journal_->keep(*touched_.back(), offset, pictureBytes);
  } catch (const std::exception& e) {
    return fail(failed + ": the picture of " + pathToUtf8(path.c_str()) + " cannot be kept: " + e.what());
  }
  try {
    touched_.back()->writeAt(offset, rows_.data(), pictureBytes);
  } catch (const std::exception& e) {
    return fail(failed + ": " + e.what());
  }
  if (next() != nullptr) next()->process(sample);
  ++position_;
  return kStatusOk;
}

}  // namespace vorlan::dpxinsert
