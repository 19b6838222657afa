#include "long_gop_insert_writer.h"

#include <algorithm>
#include <map>

#include "op1a_insert_writer.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "vorlan/bitstream/mpeg2_picture_analysis.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/partition.h"

namespace vorlan::op1axdcam {

namespace {

constexpr uint8_t kPredicted = 0x33;  // forward, backward and B flags of an entry
constexpr uint64_t kMaxInsertBytes = 4ull << 30;

bool isIPicture(op1a::Op1aReader& core, uint32_t row) {
  return core.keyFrameOffset(row) == 0 && (core.indexFlags(row) & kPredicted) == 0;
}

void putBe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// Where, in a coded frame, the byte with the closed_gop (0x40) and
// broken_link (0x20) bits of its GOP header lies, when the GOP is open and
// its I picture has leading pictures (temporal_reference above 0); those
// are predicted from the frames before the GOP. -1 otherwise.
int64_t openGopLinkByte(const std::vector<uint8_t>& frame) {
  int64_t link = -1;
  for (size_t i = 0; i + 6 < frame.size(); ++i) {
    if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 1) continue;
    if (frame[i + 3] == 0xB8 && i + 7 < frame.size()) {
      if ((frame[i + 7] & 0x40) != 0) return -1;
      link = int64_t(i + 7);
    } else if (frame[i + 3] == 0x00) {
      const uint32_t temporalReference = (uint32_t(frame[i + 4]) << 2) | (frame[i + 5] >> 6);
      return temporalReference > 0 ? link : -1;
    }
  }
  return -1;
}

}  // namespace

LongGopInsertWriter::LongGopInsertWriter()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = false,
                   .endOfStreamAnswersNext = false}) {}

LongGopInsertWriter::~LongGopInsertWriter() {
  for (TRVSample*& s : elements_) trv::safeRelease(&s);
  trv::safeRelease(&elementWriter_);
  trv::safeRelease(&info_);
  trv::safeRelease(&logger_);
}

void LongGopInsertWriter::log(int32_t level, const std::string& text) {
  if (logger_ != nullptr) logger_->log(level, text.c_str(), this, "OP1AXDCAMInsertWriter::process", __LINE__);
}

bool LongGopInsertWriter::open(const wchar_t* path) {
  path_ = std::filesystem::path(pathToUtf8(path));
  try {
    // Long-GOP targets index every edit unit.
    if (!core_.open(path_) || core_.isConstantSize() || core_.pictureElement() < 0) throw mxf::Error("no long-GOP OP1a");
    file_ = std::make_unique<mxf::File>(path_, mxf::File::Mode::Update);
    return true;
  } catch (const mxf::Error&) {
    log(kLogError, "failed to open file" + path_.string());
    return false;
  }
}

TRVStatus LongGopInsertWriter::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (elementWriter_ != nullptr) return elementWriter_->setProperty(record);
  properties_.push_back(*record);
  return ChainFilter::setProperty(record);
}

TRVStatus LongGopInsertWriter::openElementWriter(int32_t type, bool chained) {
  const std::wstring path = fromUtf8(path_.string());
  if (trv::createOpenedObject<op1ainsert::Op1aInsertWriter>(
          &elementWriter_, path.c_str(),
          [](op1ainsert::Op1aInsertWriter& writer, const wchar_t* p) { return writer.open(p); }) != kStatusOk ||
      elementWriter_ == nullptr) {
    log(kLogError, "failed to open file" + path_.string());
    return kStatusWriteError;
  }
  // The properties reach it before the chain behind, which has them already.
  for (TRVProperty& record : properties_) elementWriter_->setProperty(&record);
  properties_.clear();
  TRVProperty r;
  r.put(trv::prop::InsertType{kPropInsertType, type});
  elementWriter_->setProperty(&r);
  if (chained && next() != nullptr) elementWriter_->append(next());
  return kStatusOk;
}

void LongGopInsertWriter::takeProperty(const TRVProperty& r) {
  switch (r.id()) {
    case kPropInsertPosition: position_ = r.value32(); break;
    case kPropInsertType: insertType_ = r.value32(); break;
    case kPropFileInfo: trv::holdReference(info_, r.get<trv::prop::FileInfo>().value); break;
    case kPropLogger: trv::holdReference(logger_, r.get<trv::prop::Logger>().value); break;
    default: break;
  }
}

TRVStatus LongGopInsertWriter::process(TRVSample* sample) {
  if (failed_) return kStatusWriteError;
  if (position_ >= 0 && position_ + int64_t(frames_.size()) >= int64_t(core_.duration())) {
    log(kLogInfo, "reached end of target file");
    return kStatusAllBits;
  }
  if (sample == nullptr) return kStatusWrongPointer;
  if (position_ < 0) {
    log(kLogWarning, "insert settings are not initialized");
    return kStatusNotInitialized;
  }
  // Without pictures, the sound and data elements are rewritten in place.
  if ((insertType_ & kInsertVideo) == 0 && (insertType_ & (kInsertAudio | kInsertData)) != 0) {
    if (elementWriter_ == nullptr) {
      const TRVStatus status = openElementWriter(insertType_, true);
      if (status != kStatusOk) {
        failed_ = true;
        return status;
      }
    }
    return elementWriter_->process(sample);
  }
  if ((insertType_ & kInsertVideo) == 0) {
    log(kLogWarning, "insert settings are not initialized");
    return kStatusNotInitialized;
  }
  TRVDataSample* video = sample->getVideo();
  if (video == nullptr || video->getBuffer(0) == nullptr || video->getSize(0) <= 0) return kStatusWrongData;
  if (frames_.empty()) {
    // The new pictures carry the target's bit rate, read from the picture
    // they replace first.
    std::vector<uint8_t> first;
    if (core_.readPicture(uint32_t(position_), first))
      targetBitRate_ = bitstream::mpeg2ReadBitRateValue(first.data(), uint32_t(first.size()));
  }
  const auto* bytes = static_cast<const uint8_t*>(video->getBuffer(0));
  frames_.emplace_back(bytes, bytes + video->getSize(0));
  if (targetBitRate_ != 0)
    bitstream::mpeg2WriteBitRateValue(frames_.back().data(), uint32_t(frames_.back().size()), targetBitRate_);
  if ((insertType_ & (kInsertAudio | kInsertData)) != 0) {
    // Only the sound and data go on to the writer of elements.
    TRVSample* elements = nullptr;
    if (trv::createSample(&elements, nullptr, sample->getAudio(), sample->getData(), nullptr, sample->getType(), 0, 1,
                          sample->getFrameNumber(), sample->getTimecode()) != kStatusOk)
      return kStatusOutOfMemory;
    elements_.push_back(elements);
  }
  return next() != nullptr ? next()->process(sample) : kStatusOk;
}

TRVStatus LongGopInsertWriter::rewrite() {
  const uint32_t first = uint32_t(position_), count = uint32_t(frames_.size()), duration = core_.duration();
  const uint32_t end = first + count;
  if (end > duration) return kStatusWrongData;
  // Whole GOPs only: the target's GOPs begin at both edges, the new frames
  // begin with a GOP (its header, a sequence header and an I picture) and
  // complete every picture they display.
  if (!isIPicture(core_, first) || (end < duration && !isIPicture(core_, end))) {
    log(kLogError, "the insert must begin and end where a GOP of the target begins");
    return kStatusWrongData;
  }
  struct Entry {
    int8_t temporalOffset = 0, keyFrameOffset = 0;
    uint8_t flags = 0;
    bool known = false;
  };
  std::vector<Entry> entries(count);
  bitstream::Mpeg2IndexState state;
  bitstream::mpeg2InitIndexState(&state, first);
  // Leading pictures of an open GOP at the start point their key frame at
  // the target's I picture before the insert, as the target's own do.
  for (int64_t row = int64_t(first) - 1; row >= 0; --row)
    if (isIPicture(core_, uint32_t(row))) {
      state.lastIPosition = row;
      break;
    }
  int64_t lastI = -1;
  for (uint32_t i = 0; i < count; ++i) {
    bitstream::mpeg2AnalyzePicture(&state, frames_[i].data(), uint32_t(frames_[i].size()));
    if (state.position != int64_t(first + i) + 1) return kStatusWrongData;
    if (i == 0 && (state.pictureType != 1 || state.gopHeaderSeen == 0 || (state.flags & 0x40) == 0)) {
      log(kLogError, "the inserted frames do not begin with a GOP and a sequence header");
      return kStatusWrongData;
    }
    if (i == 0 && state.currentGopClosed == 0) {
      // An open GOP cut from its source: its leading pictures lost their
      // references, which its GOP header says.
      const int64_t link = openGopLinkByte(frames_[0]);
      if (link >= 0) frames_[0][size_t(link)] |= 0x20;
    }
    entries[i] = {state.temporalOffset, state.keyFrameOffset, state.flags, state.temporalOffsetKnown != 0};
    if (state.pictureType == 1) lastI = first + i;
    if (state.fixupPending) {
      const int64_t at = int64_t(i) - state.fixupValue;
      if (at < 0 || at >= int64_t(count)) return kStatusWrongData;
      entries[size_t(at)].temporalOffset = state.fixupValue;
      entries[size_t(at)].known = true;
    }
  }
  for (const Entry& e : entries)
    if (!e.known) {
      log(kLogError, "the inserted frames end inside a GOP");
      return kStatusWrongData;
    }

  // The partition that holds the insert: its essence runs up to the next
  // partition (or the end of the file).
  const uint64_t oldStart = uint64_t(core_.editUnitOffset(first));
  uint64_t partitionStart = 0, partitionEnd = file_->size();
  for (const mxf::PartitionAt& p : mxf::readAllPartitions(*file_)) {
    if (p.pack.thisPartition <= oldStart)
      partitionStart = std::max(partitionStart, p.pack.thisPartition);
    else
      partitionEnd = std::min(partitionEnd, p.pack.thisPartition);
  }
  // Where the content package of a row ends: at the next row's package, or
  // for the partition's last one at the first item that is not essence.
  auto packageEnd = [&](uint32_t row) -> uint64_t {
    if (row + 1 < duration && uint64_t(core_.editUnitOffset(row + 1)) < partitionEnd)
      return uint64_t(core_.editUnitOffset(row + 1));
    file_->seek(uint64_t(core_.editUnitOffset(row)));
    while (file_->tell() < partitionEnd) {
      const mxf::KlvHeader k = mxf::readKlvHeader(*file_);
      if (!mxf::isFillKey(k.key) && !op1a::isEssenceElementKey(k.key) && !op1a::isSystemItemKey(k.key))
        return k.keyOffset;
      mxf::skipKlvValue(*file_, k);
    }
    return partitionEnd;
  };
  if (uint64_t(core_.editUnitOffset(end - 1)) >= partitionEnd) {
    log(kLogError, "the insert crosses a partition");
    return kStatusWrongData;
  }

  // An open GOP behind the insert keeps leading pictures predicted from
  // frames that are now gone: its GOP header says the link is broken, so
  // decoders know not to trust them.
  int64_t link = -1;
  if (end < duration) {
    std::vector<uint8_t> frame;
    if (!core_.readPicture(end, frame)) return kStatusWrongData;
    link = openGopLinkByte(frame);
    if (link >= 0 && (frame[size_t(link)] & 0x20) != 0) link = -1;
  }

  // The new packages: the target's elements, the new picture in place of the
  // old, a KAG fill where the target had fill. When they run past the
  // package behind the insert, the target's packages behind move back, each
  // as it was, until the new content ends where one of them begins or a
  // fill item can close the gap; with no room left in the partition the
  // insert is refused.
  std::vector<uint8_t> out;
  std::vector<uint64_t> newStart;
  std::vector<std::map<uint64_t, uint64_t>> moved;  // per row: old offset in package -> new
  mxf::UL fillKey = mxf::kFillKey;
  const uint32_t kag = core_.kagSize();
  size_t closeAt = 0;  // out's size without the last package's trailing fill
  uint64_t stopAt = 0;
  uint32_t row = first;
  for (;; ++row) {
    if (row >= end) {
      const bool inPartition = row < duration && uint64_t(core_.editUnitOffset(row)) < partitionEnd;
      stopAt = inPartition ? uint64_t(core_.editUnitOffset(row)) : packageEnd(row - 1);
      const uint64_t at = oldStart + closeAt;
      if (at <= stopAt && (at == stopAt || stopAt - at >= 17)) break;
      if (!inPartition) {
        log(kLogError, "the new frames take " + std::to_string(at - oldStart) + " bytes where " +
                           std::to_string(stopAt - oldStart) + " are free in their partition");
        return kStatusNotEnoughSpace;
      }
    }
    const uint64_t from = uint64_t(core_.editUnitOffset(row)), to = packageEnd(row);
    const int64_t picture = core_.pictureOffset(row);
    newStart.push_back(oldStart + out.size());
    moved.emplace_back();
    file_->seek(from);
    while (file_->tell() < to) {
      const mxf::KlvHeader k = mxf::readKlvHeader(*file_);
      if (mxf::isFillKey(k.key)) {
        fillKey = k.key;
        mxf::skipKlvValue(*file_, k);
        const uint64_t fill = mxf::kagFillSize(oldStart + out.size(), partitionStart, kag);
        // New packages are laid inside the file: content and fill that would
        // run past its end do not fit, whatever grid the file claims.
        if (oldStart + out.size() + fill > file_->size()) return kStatusNotEnoughSpace;
        if (fill != 0) mxf::appendFill(out, fill, fillKey, 4);
        continue;
      }
      moved.back()[k.keyOffset - from] = oldStart + out.size() - newStart.back();
      if (int64_t(k.keyOffset) == picture && row < end) {
        const std::vector<uint8_t>& frame = frames_[row - first];
        mxf::appendKl(out, k.key, frame.size(), 4);
        out.insert(out.end(), frame.begin(), frame.end());
        mxf::skipKlvValue(*file_, k);
      } else {
        const uint64_t size = k.endOffset() - k.keyOffset;
        const size_t at = out.size();
        out.resize(at + size);
        file_->seek(k.keyOffset);
        file_->readExact(out.data() + at, size);
        if (int64_t(k.keyOffset) == picture && row == end && link >= 0) {
          out[at + (k.valueOffset() - k.keyOffset) + size_t(link)] |= 0x20;
          log(kLogInfo, "broken link set in the GOP at frame " + std::to_string(end));
          link = -1;
        }
      }
      closeAt = out.size();
    }
    if (out.size() > kMaxInsertBytes) return kStatusWrongData;
  }
  const uint32_t laidEnd = row;  // rows first .. laidEnd - 1 are laid anew
  out.resize(closeAt);
  if (stopAt > file_->size()) return kStatusWrongData;
  if (oldStart + out.size() < stopAt) mxf::appendFill(out, stopAt - oldStart - out.size(), fillKey, 4);

  // The index entries of the rows laid anew, and of the frames behind the
  // insert whose key frame lay in it.
  std::vector<Write> writes;
  for (const mxf::PartitionAt& p : mxf::readAllPartitions(*file_)) {
    if (p.pack.indexByteCount == 0) continue;
    const mxf::PartitionLayout layout = mxf::partitionLayout(*file_, p);
    for (const mxf::IndexTableSegment& seg : mxf::readIndexSegments(*file_, layout.indexOffset, p.pack.indexByteCount)) {
      if (seg.entries.empty() || seg.entryLength == 0) continue;
      for (size_t e = 0; e < seg.entries.size(); ++e) {
        const int64_t r = seg.startPosition + int64_t(e);
        const mxf::IndexEntry& old = seg.entries[e];
        // A key frame that was replaced is now the last new I picture.
        const bool keyReplaced = r >= int64_t(end) && lastI >= 0 && r + old.keyFrameOffset < int64_t(end) &&
                                 r + old.keyFrameOffset >= int64_t(first);
        std::vector<uint8_t> bytes;
        if (r >= int64_t(first) && r < int64_t(end)) {
          const Entry& n = entries[size_t(r - first)];
          bytes = {uint8_t(n.temporalOffset), uint8_t(n.keyFrameOffset), n.flags};
        } else if (keyReplaced || (r >= int64_t(end) && r < int64_t(laidEnd))) {
          bytes = {uint8_t(old.temporalOffset),
                   uint8_t(keyReplaced ? int8_t(lastI - r) : old.keyFrameOffset), old.flags};
        } else {
          continue;
        }
        if (r >= int64_t(first) && r < int64_t(laidEnd)) {
          const size_t i = size_t(r - first);
          const uint64_t shift = newStart[i] - uint64_t(core_.editUnitOffset(uint32_t(r)));
          putBe(bytes, old.streamOffset + shift, 8);
          for (uint8_t sl = 0; sl < seg.sliceCount; ++sl) {
            const auto found = moved[i].find(seg.sliceOffsets[e * seg.sliceCount + sl]);
            if (found == moved[i].end()) return kStatusWrongData;
            putBe(bytes, found->second, 4);
          }
        }
        writes.push_back({seg.entriesOffset + e * seg.entryLength, std::move(bytes), {}});
      }
    }
  }
  writes.push_back({oldStart, std::move(out), {}});
  if (link >= 0) {
    file_->seek(uint64_t(core_.pictureOffset(end)));
    const uint64_t at = mxf::readKlvHeader(*file_).valueOffset() + uint64_t(link);
    uint8_t flags = 0;
    file_->seek(at);
    file_->readExact(&flags, 1);
    writes.push_back({at, {uint8_t(flags | 0x20)}, {}});
    log(kLogInfo, "broken link set in the GOP at frame " + std::to_string(end));
  }

  // Measured; now written, the old bytes kept to put back on a failure.
  for (Write& w : writes) {
    w.old.resize(w.bytes.size());
    file_->seek(w.offset);
    file_->readExact(w.old.data(), w.old.size());
  }
  written_ = std::move(writes);
  try {
    for (const Write& w : written_) {
      file_->seek(w.offset);
      file_->write(w.bytes.data(), w.bytes.size());
    }
    file_->flush();
  } catch (const mxf::Error&) {
    undo();
    throw;
  }
  return kStatusOk;
}

void LongGopInsertWriter::undo() {
  for (const Write& w : written_) {
    file_->seek(w.offset);
    file_->write(w.old.data(), w.old.size());
  }
  file_->flush();
  written_.clear();
}

TRVStatus LongGopInsertWriter::writeElements(int32_t flag, int32_t status) {
  TRVStatus result = openElementWriter(insertType_ & ~kInsertVideo, false);
  for (size_t i = 0; i < elements_.size() && result == kStatusOk; ++i) result = elementWriter_->process(elements_[i]);
  const TRVStatus end = elementWriter_ != nullptr ? elementWriter_->endOfStream(flag, status) : kStatusOk;
  return result != kStatusOk ? result : end;
}

TRVStatus LongGopInsertWriter::endOfStream(int32_t flag, int32_t status) {
  // It writes the last frame's sound and tells the chain behind.
  if (elementWriter_ != nullptr) return elementWriter_->endOfStream(flag, status);
  TRVStatus result = failed_ ? kStatusWriteError : kStatusOk;
  // A run that ended in failure elsewhere writes nothing.
  if (!failed_ && (status == 0 || status == int32_t(kStatusAllBits)) && !frames_.empty()) {
    try {
      result = rewrite();
      if (result == kStatusOk && !elements_.empty()) {
        // The element writer puts its own bytes back when it fails.
        result = writeElements(flag, status);
        if (result != kStatusOk) undo();
      }
    } catch (const std::exception& e) {
      log(kLogError, std::string("failed to write the insert: ") + e.what());
      result = kStatusWriteError;
    }
  }
  frames_.clear();
  for (TRVSample*& s : elements_) trv::safeRelease(&s);
  passEndOfStream(flag, status);
  return result;
}

}  // namespace vorlan::op1axdcam
