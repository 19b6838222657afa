#include "vorlan/mxf/in_place_header.h"

#include <algorithm>

#include "vorlan/mxf/dm_frameworks.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/in_place.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/primer.h"

namespace vorlan::mxf {
namespace {

// Lengths written in place are 4-byte BER lengths.
constexpr size_t kLengthSize = 4;

HeaderWriteOptions writeOptions() {
  HeaderWriteOptions options;
  options.setLengthSize = kLengthSize;
  return options;
}

// The fill key the region already uses (the last one in it), so a rewrite
// keeps the file's own; the current one when the region has none.
UL regionFillKey(File& file, uint64_t start, uint64_t end) {
  UL key = kFillKey;
  file.seek(start);
  while (file.tell() < end) {
    const KlvHeader klv = readKlvHeader(file);
    if (isFillKey(klv.key)) key = klv.key;
    skipKlvValue(file, klv);
  }
  return key;
}

}  // namespace

InPlaceHeader::InPlaceHeader(const std::filesystem::path& path)
    : file_(std::make_unique<File>(path, File::Mode::Update)) {
  registerAS11Extensions(model_);
  registerDPPExtensions(model_);
  partition_ = readHeaderPartition(*file_);
  const KlvHeader first = readNextNonFillHeader(*file_);
  if (first.key != kPrimerPackKey) throw Error("the header partition holds no header metadata");
  header_ = std::make_unique<HeaderMetadata>(model_);
  start_ = header_->read(*file_, partition_.klv.endOffset(), partition_.pack.headerByteCount);
  end_ = start_ + partition_.pack.headerByteCount;
  fillKey_ = regionFillKey(*file_, start_, end_);
}

std::vector<uint8_t> InPlaceHeader::bytes() const { return header_->serialize(writeOptions()); }

bool InPlaceHeader::fits() const { return fitsRegion(bytes().size(), end_ - start_, kLengthSize); }

bool InPlaceHeader::write() {
  std::vector<uint8_t> region = bytes();
  if (!fitsRegion(region.size(), end_ - start_, kLengthSize)) return false;
  if (region.size() < end_ - start_) appendFill(region, end_ - start_ - region.size(), fillKey_, kLengthSize);
  std::vector<uint8_t> old(region.size());
  file_->seek(start_);
  file_->readExact(old.data(), old.size());
  const auto first = std::mismatch(region.begin(), region.end(), old.begin()).first - region.begin();
  if (static_cast<size_t>(first) == region.size()) return true;
  const auto last = region.size() - (std::mismatch(region.rbegin(), region.rend(), old.rbegin()).first - region.rbegin());
  const size_t from = static_cast<size_t>(first), count = last - from;
  try {
    file_->seek(start_ + from);
    file_->write(region.data() + from, count);
    file_->flush();
  } catch (const Error&) {
    file_->seek(start_ + from);
    file_->write(old.data() + from, count);
    file_->flush();
    throw;
  }
  return true;
}

}  // namespace vorlan::mxf
