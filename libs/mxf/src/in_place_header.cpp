#include "vorlan/mxf/in_place_header.h"

#include <algorithm>
#include <memory>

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
  regions_.push_back({start_, end_, regionFillKey(*file_, start_, end_)});
  // Copies in later partitions that hold what the header partition holds
  // (none when the partitions cannot be walked: the header is still edited).
  // A long file has hundreds of partitions: they are walked through a
  // reading handle of their own, one read a pack, instead of a seek and a
  // refill of the update stream's buffer each.
  const std::vector<uint8_t> original = bytes();
  std::unique_ptr<File> walk;
  std::vector<PartitionAt> partitions;
  try {
    walk = std::make_unique<File>(path);
    partitions = readAllPartitions(*walk, partition_.runIn);
  } catch (const Error&) {
  }
  for (const PartitionAt& p : partitions) {
    if (p.pack.thisPartition == partition_.pack.thisPartition || p.pack.headerByteCount == 0) continue;
    try {
      walk->seek(p.klv.endOffset());
      if (readNextNonFillHeader(*walk).key != kPrimerPackKey) continue;
      HeaderMetadata copy(model_);
      const uint64_t start = copy.read(*walk, p.klv.endOffset(), p.pack.headerByteCount);
      if (copy.serialize(writeOptions()) != original) continue;
      const uint64_t end = start + p.pack.headerByteCount;
      regions_.push_back({start, end, regionFillKey(*walk, start, end)});
    } catch (const Error&) {
      // A copy that cannot be read is not one to keep in step.
    }
  }
}

std::vector<uint8_t> InPlaceHeader::bytes() const { return header_->serialize(writeOptions()); }

bool InPlaceHeader::fits() const {
  const size_t size = bytes().size();
  for (const Region& r : regions_)
    if (!fitsRegion(size, r.end - r.start, kLengthSize)) return false;
  return true;
}

bool InPlaceHeader::write() {
  const std::vector<uint8_t> sets = bytes();
  for (const Region& r : regions_)
    if (!fitsRegion(sets.size(), r.end - r.start, kLengthSize)) return false;
  // Each region's bytes that differ, with the old ones to put back.
  struct Change {
    uint64_t at;
    std::vector<uint8_t> bytes, old;
  };
  std::vector<Change> changes;
  for (const Region& r : regions_) {
    std::vector<uint8_t> region = sets;
    if (region.size() < r.end - r.start) appendFill(region, r.end - r.start - region.size(), r.fillKey, kLengthSize);
    std::vector<uint8_t> old(region.size());
    file_->seek(r.start);
    file_->readExact(old.data(), old.size());
    const auto first = std::mismatch(region.begin(), region.end(), old.begin()).first - region.begin();
    if (static_cast<size_t>(first) == region.size()) continue;
    const auto last = region.size() - (std::mismatch(region.rbegin(), region.rend(), old.rbegin()).first - region.rbegin());
    const size_t from = static_cast<size_t>(first);
    changes.push_back({r.start + from, {region.begin() + long(from), region.begin() + long(last)},
                       {old.begin() + long(from), old.begin() + long(last)}});
  }
  size_t done = 0;
  try {
    for (; done < changes.size(); ++done) {
      file_->seek(changes[done].at);
      file_->write(changes[done].bytes.data(), changes[done].bytes.size());
    }
    file_->flush();
  } catch (const Error&) {
    for (size_t i = 0; i < changes.size() && i <= done; ++i) {
      file_->seek(changes[i].at);
      file_->write(changes[i].old.data(), changes[i].old.size());
    }
    file_->flush();
    throw;
  }
  return true;
}

}  // namespace vorlan::mxf
