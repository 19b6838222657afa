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

// The model every in-place edit reads with, made at the first: it is
// never changed afterwards.
const DataModel& editModel() {
  struct EditModel {
    DataModel model;
    EditModel() {
      registerAS11Extensions(model);
      registerDPPExtensions(model);
    }
  };
  static const EditModel edit;
  return edit.model;
}

}  // namespace

InPlaceHeader::InPlaceHeader(const std::filesystem::path& path)
    : file_(std::make_unique<File>(path, File::Mode::Update)), model_(editModel()) {
  // Everything is read through a reading handle of its own, one read a
  // block, the size known (the update stream would seek, refill its
  // buffer and ask the system for the size at each item); the update
  // stream only writes. A long file has hundreds of partitions to walk.
  std::unique_ptr<File> walk;
  try {
    walk = std::make_unique<File>(path);
  } catch (const Error&) {
  }
  File& reader = walk ? *walk : *file_;
  partition_ = readHeaderPartition(reader);
  const KlvHeader first = readNextNonFillHeader(reader);
  if (first.key != kPrimerPackKey) throw Error("the header partition holds no header metadata");
  header_ = std::make_unique<HeaderMetadata>(model_);
  start_ = header_->read(reader, partition_.klv.endOffset(), partition_.pack.headerByteCount);
  end_ = start_ + partition_.pack.headerByteCount;
  regions_.push_back({start_, end_, regionFillKey(reader, start_, end_)});
  // Copies in later partitions that hold what the header partition holds
  // (none when the partitions cannot be walked: the header is still edited).
  std::vector<PartitionAt> partitions;
  try {
    if (walk) partitions = readAllPartitions(*walk, partition_.runIn);
  } catch (const Error&) {
  }
  std::vector<uint8_t> original;  // made at the first copy
  for (const PartitionAt& p : partitions) {
    if (p.pack.thisPartition == partition_.pack.thisPartition || p.pack.headerByteCount == 0) continue;
    try {
      walk->seek(p.klv.endOffset());
      if (readNextNonFillHeader(*walk).key != kPrimerPackKey) continue;
      HeaderMetadata copy(model_);
      const uint64_t start = copy.read(*walk, p.klv.endOffset(), p.pack.headerByteCount);
      if (original.empty()) original = bytes();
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
  written_.clear();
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
  written_ = std::move(changes);
  return true;
}

bool InPlaceHeader::putBack() {
  bool back = true;
  for (auto c = written_.rbegin(); c != written_.rend(); ++c) {
    try {
      file_->seek(c->at);
      file_->write(c->old.data(), c->old.size());
    } catch (const Error&) {
      back = false;
    }
  }
  try {
    file_->flush();
  } catch (const Error&) {
    back = false;
  }
  written_.clear();
  return back;
}

}  // namespace vorlan::mxf
