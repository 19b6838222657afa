#include "track_file.h"

#include <system_error>

#include "vorlan/common/file_name_limit.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/mxf/rip.h"

namespace vorlan::opatom {
namespace {

constexpr size_t kLengthSize = 9;
constexpr size_t kKlSize = 16 + kLengthSize;
constexpr uint32_t kHeaderKag = 256;
constexpr uint32_t kBodySid = 1;
constexpr uint32_t kIndexSid = 2;

// The index entries one segment holds (entries without slices or PosTable).
const size_t kEntriesPerSegment = mxf::maxEntriesPerSegment(mxf::IndexTableSegment{}.indexEntrySize());

const mxf::UL kWriterFillKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00}};

}  // namespace

uint64_t kagFill(uint64_t position, uint64_t base, uint32_t kag) {
  uint64_t fill = (kag - (position - base) % kag) % kag;
  while (fill != 0 && fill < kKlSize) fill += kag;
  return fill;
}

void appendFillItem(std::vector<uint8_t>& out, uint64_t size) {
  if (size < kKlSize) throw mxf::Error("no room for a fill item");
  mxf::appendKl(out, kWriterFillKey, size - kKlSize, kLengthSize);
  out.resize(out.size() + static_cast<size_t>(size - kKlSize), 0);
}

std::filesystem::path temporaryName(const std::filesystem::path& base, std::string_view suffix) {
  return base.parent_path() / nameAround(".", base.filename().string(), std::string(suffix) + ".partial");
}

bool headerFits(size_t headerBytes) {
  // The header partition pack (one essence container label) comes first.
  constexpr uint64_t kHeaderPackSize = kKlSize + mxf::kPartitionPackFixedSize + 16;
  return kHeaderPackSize + headerBytes + kKlSize <= kHeaderEnd;
}

TrackFile::TrackFile(const TrackParams& params, const mxf::UL& operationalPattern)
    : params_(params), format_(trackFormat(params)), op_(operationalPattern), temporary_(params.temporary) {}

TrackFile::~TrackFile() {
  try {
    discard();
  } catch (...) {
  }
}

void TrackFile::fillTo(uint64_t position) {
  const uint64_t here = file_->tell();
  if (here == position) return;
  if (position < here) throw mxf::Error("no room for a fill item");
  std::vector<uint8_t> fill;
  appendFillItem(fill, position - here);
  file_->write(fill.data(), fill.size());
}

void TrackFile::writeHeaderMetadata(const std::vector<uint8_t>& headerBytes) {
  if (!headerFits(headerBytes.size())) throw mxf::Error("header metadata does not fit before 0x40020");
  file_->write(headerBytes.data(), headerBytes.size());
  fillTo(kHeaderEnd);
}

void TrackFile::open(const std::vector<uint8_t>& headerBytes) {
  file_ = std::make_unique<mxf::File>(temporary_, mxf::File::Mode::Create);
  mxf::PartitionPack header;
  header.kind = mxf::PartitionKind::Header;
  header.status = mxf::PartitionStatus::ClosedComplete;
  header.majorVersion = 1;
  header.minorVersion = 2;
  header.kagSize = kHeaderKag;
  header.operationalPattern = op_;
  header.essenceContainers = {format_.containerLabel};
  std::vector<uint8_t> pack = mxf::partitionPackKlv(header, kLengthSize);
  header.headerByteCount = kHeaderEnd - pack.size();
  pack = mxf::partitionPackKlv(header, kLengthSize);
  file_->write(pack.data(), pack.size());
  writeHeaderMetadata(headerBytes);

  mxf::PartitionPack body = header;
  body.kind = mxf::PartitionKind::Body;
  body.status = mxf::PartitionStatus::OpenIncomplete;
  body.kagSize = kBodyKag;
  body.thisPartition = kHeaderEnd;
  body.previousPartition = 0;
  body.headerByteCount = 0;
  body.bodySid = kBodySid;
  body.indexSid = 0;
  pack = mxf::partitionPackKlv(body, kLengthSize);
  file_->write(pack.data(), pack.size());
  fillTo(kEssenceValueStart - kKlSize);
  partitions_ = {header, body};

  progress_.essenceKeyPosition = file_->tell();
  std::vector<uint8_t> kl;
  mxf::appendKl(kl, format_.elementKey, 0, kLengthSize);
  file_->write(kl.data(), kl.size());
}

void TrackFile::checkPictureSize(size_t size) const {
  // Constant-size pictures are indexed by one size for every frame: a frame
  // of another size would misplace every frame after it.
  if (format_.picture && format_.index == IndexForm::ConstantSize && progress_.framesWritten != 0 &&
      uint64_t{size} * progress_.framesWritten != progress_.bytesWritten)
    throw mxf::Error("a picture of " + std::to_string(size) + " bytes in constant-size essence of " +
                     std::to_string(progress_.bytesWritten / progress_.framesWritten) + " bytes a frame");
}

void TrackFile::write(const uint8_t* data, size_t size, int32_t temporalOffset, int32_t keyFrameOffset, uint8_t flags) {
  if (!file_) throw mxf::Error("track file is not open");
  checkPictureSize(size);
  // Small frames (one channel's sound of a frame) gather in the file's
  // block and go out in large writes.
  file_->write(data, size);
  account(size, temporalOffset, keyFrameOffset, flags);
}

void TrackFile::copy(int descriptor, uint64_t offset, size_t size, int32_t temporalOffset, int32_t keyFrameOffset,
                     uint8_t flags) {
  if (!file_) throw mxf::Error("track file is not open");
  checkPictureSize(size);
  file_->copyFrom(descriptor, offset, size);
  account(size, temporalOffset, keyFrameOffset, flags);
}

void TrackFile::account(size_t size, int32_t temporalOffset, int32_t keyFrameOffset, uint8_t flags) {
  if (format_.index != IndexForm::ConstantSize) {
    const FrameIndexEntry e = indexEntryFor(params_, temporalOffset, keyFrameOffset, flags);
    if (entryPieces_.empty() || entryPieces_.back().size() == kEntriesPerSegment) {
      entryPieces_.emplace_back();
      entryPieces_.back().reserve(kEntriesPerSegment);
    }
    entryPieces_.back().push_back({e.temporalOffset, e.keyFrameOffset, e.flags, progress_.bytesWritten});
  }
  progress_.bytesWritten += size;
  progress_.framesWritten += format_.picture ? 1 : size / static_cast<size_t>(params_.bytesPerSample);
}

mxf::IndexTableSegment TrackFile::indexBase() const {
  mxf::IndexTableSegment base;
  base.instanceId = mxf::randomUuid();
  // Sound is indexed by the sample, as its durations count samples.
  base.editRate = format_.picture ? params_.editRate : mxf::Rational{48000, 1};
  base.indexSid = kIndexSid;
  base.bodySid = kBodySid;
  return base;
}

void TrackFile::writeIndex() {
  auto write = [&](const mxf::IndexTableSegment& s) {
    const std::vector<uint8_t> value = mxf::indexTableSegmentValue(s);
    std::vector<uint8_t> klv;
    mxf::appendKl(klv, mxf::kIndexTableSegmentKey, value.size(), kLengthSize);
    file_->write(klv.data(), klv.size());
    file_->write(value.data(), value.size());
  };
  const uint64_t n = progress_.framesWritten;
  if (format_.index == IndexForm::ConstantSize) {
    mxf::IndexTableSegment s = indexBase();
    if (n != 0) {
      s.editUnitByteCount = static_cast<uint32_t>(progress_.bytesWritten / n);
      s.duration = static_cast<int64_t>(n);
    }
    return write(s);
  }
  // One entry per edit unit, as many as IndexDuration counts (a closing
  // entry, or every entry twice, would make readers of ST 377 misplace
  // frames or count one too many); a long clip in as many segments as it
  // takes, each piece of entries let go once its segment is out.
  int64_t first = 0;
  for (std::vector<mxf::IndexEntry>& piece : entryPieces_) {
    mxf::IndexTableSegment s = indexBase();
    s.startPosition = first;
    s.duration = static_cast<int64_t>(piece.size());
    s.entries = std::move(piece);
    write(s);
    first += s.duration;
  }
  entryPieces_.clear();
}

void TrackFile::writeFooter() {
  if (!file_) throw mxf::Error("track file is not open");
  std::vector<uint8_t> kl;
  mxf::appendKl(kl, format_.elementKey, progress_.bytesWritten, kLengthSize);
  file_->seek(progress_.essenceKeyPosition);
  file_->write(kl.data(), kl.size());
  file_->seek(progress_.essenceKeyPosition + kKlSize + progress_.bytesWritten);
  fillTo(file_->tell() + kagFill(file_->tell(), kHeaderEnd, kBodyKag));

  const uint64_t footerAt = file_->tell();
  mxf::PartitionPack footer = partitions_.front();
  footer.kind = mxf::PartitionKind::Footer;
  footer.status = mxf::PartitionStatus::ClosedComplete;
  footer.kagSize = kBodyKag;
  footer.thisPartition = footerAt;
  footer.footerPartition = footerAt;
  footer.previousPartition = kHeaderEnd;
  footer.headerByteCount = 0;
  footer.indexSid = kIndexSid;
  footer.bodySid = 0;
  std::vector<uint8_t> pack = mxf::partitionPackKlv(footer, kLengthSize);
  file_->write(pack.data(), pack.size());
  fillTo(footerAt + kBodyKag - 57);
  progress_.indexPosition = file_->tell();
  writeIndex();
  fillTo(file_->tell() + kagFill(file_->tell(), footerAt, kBodyKag));
  // The index and its trailing fill: the fill after the pack is not counted.
  footer.indexByteCount = file_->tell() - progress_.indexPosition;
  const std::vector<uint8_t> rip =
      mxf::ripKlv({{0, 0}, {kBodySid, kHeaderEnd}, {0, footerAt}});
  file_->write(rip.data(), rip.size());

  for (mxf::PartitionPack& p : partitions_) p.footerPartition = footerAt;
  partitions_[1].status = mxf::PartitionStatus::ClosedComplete;
  partitions_.push_back(footer);
}

void TrackFile::close(const std::vector<uint8_t>& headerBytes) {
  if (!file_) throw mxf::Error("track file is not open");
  file_->seek(partitions_.front().thisPartition);
  const std::vector<uint8_t> pack = mxf::partitionPackKlv(partitions_.front(), kLengthSize);
  file_->seek(pack.size());
  writeHeaderMetadata(headerBytes);
  for (const mxf::PartitionPack& p : partitions_) mxf::updatePartitionPack(*file_, p);
  file_->close();
  file_.reset();
}

void TrackFile::discard() {
  file_.reset();
  std::error_code ignored;
  std::filesystem::remove(temporary_, ignored);
}

}  // namespace vorlan::opatom
