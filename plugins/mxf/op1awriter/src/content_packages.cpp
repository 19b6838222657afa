#include "content_packages.h"

#include <algorithm>

#include "index_table.h"
#include "records.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/klv.h"

namespace vorlan::op1a {
namespace {

constexpr uint32_t kLengthSize = 4;
constexpr uint32_t kKeyAndLength = 16 + kLengthSize;
constexpr uint32_t kSystemItemSlot = 512;

// The fill key of content packages.
const mxf::UL kPackageFillKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00}};
const mxf::UL kSystemMetadataPackKey{{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00}};
const mxf::UL kPackageMetadataSetKey{{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x43, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x04, 0x01, 0x02, 0x00}};

struct CadenceRow {
  double below;
  std::vector<int32_t> samples;
};

uint8_t bcd(int32_t v) { return static_cast<uint8_t>((v / 10) % 10 * 16 + v % 10); }

// The key and BER length of an element of this many bytes: 20 bytes, or
// more once the value needs more than the 3 bytes of a 4-byte length (16 MiB
// and up).
uint64_t keyAndLengthOf(uint64_t size) {
  uint8_t ber[mxf::kMaxBerSize];
  return 16 + mxf::encodeBer(size, ber, kLengthSize);
}

}  // namespace

std::vector<int32_t> samplesPerFrameCadence(mxf::Rational editRate) {
  static const CadenceRow rows[] = {
      {24, {2002}}, {25, {2000}}, {29, {1920}}, {30, {1602, 1601, 1602, 1601, 1602}}, {48, {1600}},
      {50, {1000}}, {59, {960}},  {60, {801, 800, 802, 800, 801}},                     {100, {800}},
      {120, {480}},
  };
  const double r = editRate.denominator ? static_cast<double>(editRate.numerator) / editRate.denominator : 0;
  for (const CadenceRow& row : rows)
    if (r < row.below) return row.samples;
  return {400};
}

uint64_t kagAligned(uint64_t size, uint32_t kag) {
  if (kag <= 1 || size % kag == 0) return size;
  uint64_t gap = kag - size % kag;
  while (gap < kKeyAndLength) gap += kag;
  return size + gap;
}

void ContentPackageWriter::declareWhole(uint32_t elementIndex, const mxf::UL& key, uint32_t reservedSize) {
  templates_.push_back({elementIndex, key, 0, reservedSize ? static_cast<uint32_t>(kagAligned(reservedSize, kag_)) : 0, {}});
}

void ContentPackageWriter::declareFixed(uint32_t elementIndex, const mxf::UL& key, uint32_t unitSize) {
  templates_.push_back({elementIndex, key, unitSize, 0, {}});
}

void ContentPackageWriter::declareAudio(uint32_t elementIndex, const mxf::UL& key, uint32_t blockAlign,
                                        std::vector<int32_t> cadence) {
  const int32_t most = *std::max_element(cadence.begin(), cadence.end());
  int32_t second = 0;
  for (int32_t c : cadence)
    if (c < most) second = std::max(second, c);
  uint64_t reserved = kagAligned(static_cast<uint64_t>(most) * blockAlign + kKeyAndLength, kag_);
  if (second > 0) {
    const uint64_t alt = kagAligned(static_cast<uint64_t>(most) * blockAlign + 36 + kLengthSize, kag_);
    reserved = std::max(reserved, alt);
  }
  templates_.push_back({elementIndex, key, blockAlign, static_cast<uint32_t>(reserved), std::move(cadence)});
}

void ContentPackageWriter::buildSystemItemTemplate(const mxf::UL& containerLabel, mxf::Rational editRate) {
  static const int32_t kRates[][2] = {{24, 1}, {25, 2}, {30, 3}, {48, 4}, {50, 5}, {60, 6},
                                      {72, 7}, {75, 8}, {90, 9}, {96, 10}, {100, 11}, {120, 12}};
  const int32_t rounded = nominalRate(editRate.numerator, editRate.denominator);
  int32_t code = 0;
  for (const auto& r : kRates)
    if (r[0] == rounded) code = r[1];
  systemTemplate_.fill(0);
  systemTemplate_[0] = templates_.size() < 2 ? 0x58 : 0x5C;
  systemTemplate_[1] = static_cast<uint8_t>(code * 2 + (editRate.denominator == 1001 ? 1 : 0));
  std::copy(containerLabel.bytes.begin(), containerLabel.bytes.end(), systemTemplate_.begin() + 7);
  systemTemplate_[40] = 0x81;
  frameShift_ = rounded > 0 ? static_cast<uint32_t>((rounded - 1) / 30) : 0;
  fieldMark_ = mxf::fieldMarkOf(rounded);
}

void ContentPackageWriter::resetPackage(Package& p, uint64_t number) const {
  p.elements.resize(templates_.size());
  for (size_t i = 0; i < templates_.size(); ++i) {
    ElementData& d = p.elements[i];
    d.bytes.clear();
    d.borrowed = nullptr;
    d.borrowedSize = 0;
    d.range = FileRange{};
    d.runs.clear();
    d.runBytes = 0;
    d.filled = 0;
    const auto& cadence = templates_[i].cadence;
    d.expected = cadence.empty() ? 1 : static_cast<uint32_t>(cadence[number % cadence.size()]);
  }
  p.indexAdded = false;
  p.stamped = false;
}

ContentPackageWriter::Package& ContentPackageWriter::packageAt(size_t i) {
  while (pending_.size() <= i) {
    std::unique_ptr<Package> p;
    if (!spare_.empty()) {
      p = std::move(spare_.back());
      spare_.pop_back();
    } else {
      p = std::make_unique<Package>();
    }
    resetPackage(*p, written_ + pending_.size());
    pending_.push_back(std::move(p));
  }
  return *pending_[i];
}

void ContentPackageWriter::setSystemItemTimecode(int32_t hours, int32_t minutes, int32_t seconds, int32_t frames,
                                                 bool drop) {
  if (!systemItem_) return;
  size_t i = 0;
  while (i < pending_.size() && pending_[i]->stamped) ++i;
  // The continuity count is the package's own number.
  const uint64_t number = written_ + i;
  systemTemplate_[5] = static_cast<uint8_t>(number >> 8);
  systemTemplate_[6] = static_cast<uint8_t>(number);
  const int32_t e = frames >> frameShift_;
  systemTemplate_[41] = static_cast<uint8_t>((drop ? 0x40 : 0) + (e / 10 % 4) * 16 + e % 10);
  systemTemplate_[42] = bcd(seconds);
  systemTemplate_[43] = bcd(minutes);
  systemTemplate_[44] = bcd(hours);
  if (frames % 2 != 0) {
    if (fieldMark_ == mxf::FieldMark::kInHours) systemTemplate_[44] |= 0x80;
    if (fieldMark_ == mxf::FieldMark::kInSeconds) systemTemplate_[42] |= 0x80;
  }
  Package& p = packageAt(i);
  p.system = systemTemplate_;
  p.stamped = true;
}

size_t ContentPackageWriter::templateOf(uint32_t elementIndex) const {
  size_t t = 0;
  while (t < templates_.size() && templates_[t].elementIndex != elementIndex) ++t;
  return t;
}

bool ContentPackageWriter::fitsReservedSlot(const Template& t, size_t size) const {
  return !t.cadence.empty() || t.reservedSize == 0 || size + kKeyAndLength == t.reservedSize ||
         size + 2 * kKeyAndLength <= t.reservedSize;
}

bool ContentPackageWriter::addElementRange(uint32_t elementIndex, FileRange range) {
  const size_t t = templateOf(elementIndex);
  if (t == templates_.size() || range.descriptor < 0) return false;
  const Template& tpl = templates_[t];
  if (tpl.unitSize != 0 || !tpl.cadence.empty() || !fitsReservedSlot(tpl, range.size)) return false;
  size_t i = 0;
  while (i < pending_.size() && pending_[i]->elements[t].filled >= pending_[i]->elements[t].expected) ++i;
  ElementData& d = packageAt(i).elements[t];
  if (d.filled != 0 || d.expected != 1) return false;
  d.range = std::move(range);
  d.filled = 1;
  return true;
}

bool ContentPackageWriter::addElementRuns(uint32_t elementIndex, const std::vector<FileRange>& runs) {
  const size_t t = templateOf(elementIndex);
  if (t == templates_.size()) return false;
  const Template& tpl = templates_[t];
  const size_t unit = tpl.unitSize;
  if (tpl.cadence.empty() || unit == 0) return false;
  uint64_t total = 0;
  for (const FileRange& r : runs) {
    if (r.descriptor < 0 || r.size % unit != 0) return false;
    total += r.size;
  }
  size_t i = 0;
  while (i < pending_.size() && pending_[i]->elements[t].filled >= pending_[i]->elements[t].expected) ++i;
  auto run = runs.begin();
  uint64_t used = 0;  // of *run
  for (uint64_t units = total / unit; units > 0; ++i) {
    ElementData& d = packageAt(i).elements[t];
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(units, d.expected - d.filled));
    // The package's units, from one run or across the end of one.
    for (uint64_t left = uint64_t{take} * unit; left > 0;) {
      const uint64_t n = std::min<uint64_t>(left, run->size - used);
      FileRange part = *run;
      part.offset += used;
      part.size = static_cast<size_t>(n);
      d.runs.push_back({d.bytes.size() + d.runBytes, std::move(part)});
      d.runBytes += static_cast<size_t>(n);
      used += n;
      left -= n;
      if (used == run->size) ++run, used = 0;
    }
    d.filled += take;
    units -= take;
  }
  return true;
}

bool ContentPackageWriter::addElementData(uint32_t elementIndex, const uint8_t* data, size_t size, uint32_t units,
                                          bool borrow) {
  const size_t t = templateOf(elementIndex);
  if (t == templates_.size() || units == 0) return t < templates_.size();
  const Template& tpl = templates_[t];
  const size_t unit = tpl.unitSize != 0 ? tpl.unitSize : size / units;
  // A fixed-size element takes whole frames of its size: a shorter frame is
  // padded (zero bytes are MPEG stuffing), a longer one refused.
  const bool fixed = tpl.unitSize != 0 && tpl.cadence.empty();
  if (fixed && (units != 1 || size > unit)) return false;
  if (!fitsReservedSlot(tpl, size)) return false;
  if (!fixed && unit * units > size) return false;
  size_t i = 0;
  while (i < pending_.size() && pending_[i]->elements[t].filled >= pending_[i]->elements[t].expected) ++i;
  while (units > 0) {
    ElementData& d = packageAt(i).elements[t];
    const uint32_t take = std::min(units, d.expected - d.filled);
    if (borrow && !fixed && tpl.cadence.empty() && d.filled == 0 && take == 1) {
      d.borrowed = data;
      d.borrowedSize = unit;
    } else if (fixed) {
      d.bytes.insert(d.bytes.end(), data, data + size);
      d.bytes.resize(d.bytes.size() + (unit - size), 0);
    } else {
      d.bytes.insert(d.bytes.end(), data, data + take * unit);
    }
    d.filled += take;
    units -= take;
    data += take * unit;
    ++i;
  }
  return true;
}

void ContentPackageWriter::keepBorrowed() {
  for (auto& p : pending_)
    for (ElementData& d : p->elements) {
      if (d.borrowed == nullptr) continue;
      d.bytes.assign(d.borrowed, d.borrowed + d.borrowedSize);
      d.borrowed = nullptr;
      d.borrowedSize = 0;
    }
}

void ContentPackageWriter::dropBorrowed() noexcept {
  for (auto& p : pending_)
    for (ElementData& d : p->elements) {
      d.borrowed = nullptr;
      d.borrowedSize = 0;
    }
}

void ContentPackageWriter::completeWithSilence(size_t count) {
  for (size_t n = 0; n < count && n < pending_.size(); ++n) {
    auto& p = pending_[n];
    for (size_t i = 0; i < templates_.size(); ++i)
      if (templates_[i].cadence.empty() && p->elements[i].filled < p->elements[i].expected) return;
    for (size_t i = 0; i < templates_.size(); ++i) {
      ElementData& d = p->elements[i];
      if (d.filled >= d.expected) continue;
      d.bytes.resize(d.bytes.size() + static_cast<size_t>(d.expected - d.filled) * templates_[i].unitSize, 0);
      d.filled = d.expected;
    }
  }
}

bool ContentPackageWriter::firstComplete(size_t n) const {
  if (pending_.size() < n || n == 0) return false;
  for (size_t i = 0; i < n; ++i)
    for (const ElementData& d : pending_[i]->elements)
      if (d.filled < d.expected) return false;
  return true;
}

bool ContentPackageWriter::firstSizesDiffer(uint32_t elementIndex) const {
  if (pending_.size() < 2) return false;
  for (size_t t = 0; t < templates_.size(); ++t)
    if (templates_[t].elementIndex == elementIndex) return pending_[0]->elements[t].size() != pending_[1]->elements[t].size();
  return false;
}

uint32_t ContentPackageWriter::targetSize(const Template& t, size_t dataSize) const {
  if (t.reservedSize != 0) return t.reservedSize;
  return static_cast<uint32_t>(kagAligned(dataSize + keyAndLengthOf(dataSize), kag_));
}

std::vector<uint32_t> ContentPackageWriter::indexSizes(const Package& p) const {
  std::vector<uint32_t> sizes;
  if (systemItem_) sizes.push_back(kSystemItemSlot);
  for (size_t i = 0; i < templates_.size(); ++i) sizes.push_back(targetSize(templates_[i], p.elements[i].size()));
  return sizes;
}

void ContentPackageWriter::addIndexEntries(size_t n, IndexTable& index) {
  for (size_t i = 0; i < n && i < pending_.size(); ++i) {
    Package& p = *pending_[i];
    if (p.indexAdded) continue;
    const std::vector<uint32_t> sizes = indexSizes(p);
    uint64_t total = 0;
    for (uint32_t s : sizes) total += s;
    index.addEntry(total, sizes);
    p.indexAdded = true;
  }
}

bool ContentPackageWriter::writeFront(PackageOutput& out, IndexTable& index) {
  bool ok = true;
  try {
    addIndexEntries(1, index);
  } catch (const mxf::Error&) {
    ok = false;
  }
  std::unique_ptr<Package> p = std::move(pending_.front());
  pending_.pop_front();
  std::vector<uint8_t> bytes;
  if (systemItem_) {
    try {
      mxf::appendKl(bytes, kSystemMetadataPackKey, kSystemItemSize, kLengthSize);
      bytes.insert(bytes.end(), p->system.begin(), p->system.end());
      mxf::appendKl(bytes, kPackageMetadataSetKey, 0, kLengthSize);
      if (kag_ > 1) mxf::appendFill(bytes, kSystemItemSlot - bytes.size(), kPackageFillKey, kLengthSize);
      out.write(bytes.data(), bytes.size());
    } catch (const mxf::Error&) {
      ok = false;
    }
  }
  for (size_t i = 0; i < templates_.size(); ++i) {
    const ElementData& d = p->elements[i];
    try {
      bytes.clear();
      mxf::appendKl(bytes, templates_[i].key, d.size(), kLengthSize);
      out.write(bytes.data(), bytes.size());
      if (d.range.descriptor >= 0) {
        out.copy(d.range);
      } else if (!d.runs.empty()) {
        // The bytes before each run, the run, and the bytes after the last.
        size_t at = 0, written = 0;
        for (const ElementData::Run& r : d.runs) {
          if (r.at > at) out.write(d.bytes.data() + written, r.at - at);
          written += r.at - at;
          out.copy(r.range);
          at = r.at + r.range.size;
        }
        if (written < d.bytes.size()) out.write(d.bytes.data() + written, d.bytes.size() - written);
      } else {
        out.write(d.data(), d.size());
      }
      const uint64_t used = d.size() + keyAndLengthOf(d.size());
      const uint64_t target = targetSize(templates_[i], d.size());
      if (target > used) {
        bytes.clear();
        mxf::appendFill(bytes, target - used, kPackageFillKey, kLengthSize);
        out.write(bytes.data(), bytes.size());
      }
    } catch (const mxf::Error&) {
      ok = false;
    }
  }
  spare_.push_back(std::move(p));
  ++written_;
  return ok;
}

}  // namespace vorlan::op1a
