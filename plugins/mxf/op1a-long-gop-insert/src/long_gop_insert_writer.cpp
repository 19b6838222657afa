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
// Target packages held at most at any time: a GOP and what follows it.
constexpr size_t kHeldPackages = 70;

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
  // An insert left unfinished is not kept.
  if (written_) {
    try {
      undo();
    } catch (const mxf::Error& e) {
      log(kLogError, std::string("the target could not be put back: ") + e.what());
    }
  }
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
    journal_ = std::make_unique<mxf::UndoJournal>(path_);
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
  if (failed_ != kStatusOk) return failed_;
  if (position_ >= 0 && position_ + int64_t(count_) >= int64_t(core_.duration())) {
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
        failed_ = status;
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
  try {
    if (count_ == 0) {
      const TRVStatus status = begin();
      if (status != kStatusOk) return fail(status, "");
    }
    const auto* bytes = static_cast<const uint8_t*>(video->getBuffer(0));
    std::vector<uint8_t> frame(bytes, bytes + video->getSize(0));
    if (targetBitRate_ != 0) bitstream::mpeg2WriteBitRateValue(frame.data(), uint32_t(frame.size()), targetBitRate_);
    const uint32_t row = uint32_t(position_) + count_;
    bitstream::mpeg2AnalyzePicture(&state_, frame.data(), uint32_t(frame.size()));
    if (state_.position != int64_t(row) + 1) return fail(kStatusWrongData, "a frame could not be analysed");
    if (count_ == 0) {
      if (state_.pictureType != 1 || state_.gopHeaderSeen == 0 || (state_.flags & 0x40) == 0)
        return fail(kStatusWrongData, "the inserted frames do not begin with a GOP and a sequence header");
      if (state_.currentGopClosed == 0) {
        // An open GOP cut from its source: its leading pictures lost their
        // references, which its GOP header says.
        const int64_t link = openGopLinkByte(frame);
        if (link >= 0) frame[size_t(link)] |= 0x20;
      }
    }
    entries_.push_back({state_.temporalOffset, state_.keyFrameOffset, state_.flags, state_.temporalOffsetKnown != 0});
    if (state_.pictureType == 1) lastI_ = int64_t(row);
    if (state_.fixupPending) {
      const int64_t at = int64_t(count_) - state_.fixupValue;
      if (at < 0 || at >= int64_t(entries_.size())) return fail(kStatusWrongData, "a frame's reference lies outside the insert");
      entries_[size_t(at)].temporalOffset = state_.fixupValue;
      entries_[size_t(at)].known = true;
    }
    if (uint64_t(core_.editUnitOffset(row)) >= partitionEnd_)
      return fail(kStatusWrongData, "the insert crosses a partition");
    const TRVStatus laid = layPackage(row, &frame, -1);
    if (laid != kStatusOk) return fail(laid, "");
    ++count_;
  } catch (const std::exception& e) {
    return fail(kStatusWriteError, std::string("failed to write the insert: ") + e.what());
  }
  if ((insertType_ & (kInsertAudio | kInsertData)) != 0) {
    // Only the sound and data go on to the writer of elements.
    TRVSample* elements = nullptr;
    if (trv::createSample(&elements, nullptr, sample->getAudio(), sample->getData(), nullptr, sample->getType(), 0, 1,
                          sample->getFrameNumber(), sample->getTimecode()) != kStatusOk)
      return fail(kStatusOutOfMemory, "");
    elements_.push_back(elements);
  }
  return next() != nullptr ? next()->process(sample) : kStatusOk;
}

TRVStatus LongGopInsertWriter::begin() {
  const uint32_t first = uint32_t(position_);
  // Whole GOPs only: the target's GOPs begin at both edges, the new frames
  // begin with a GOP (its header, a sequence header and an I picture) and
  // complete every picture they display.
  if (!isIPicture(core_, first)) {
    log(kLogError, "the insert must begin and end where a GOP of the target begins");
    return kStatusWrongData;
  }
  // The new pictures carry the target's bit rate, read from the picture
  // they replace first.
  std::vector<uint8_t> picture;
  if (core_.readPicture(first, picture))
    targetBitRate_ = bitstream::mpeg2ReadBitRateValue(picture.data(), uint32_t(picture.size()));
  bitstream::mpeg2InitIndexState(&state_, first);
  // Leading pictures of an open GOP at the start point their key frame at
  // the target's I picture before the insert, as the target's own do.
  for (int64_t row = int64_t(first) - 1; row >= 0; --row)
    if (isIPicture(core_, uint32_t(row))) {
      state_.lastIPosition = row;
      break;
    }
  // The partition that holds the insert: its essence runs up to the next
  // partition (or the end of the file).
  oldStart_ = cursor_ = closeAt_ = uint64_t(core_.editUnitOffset(first));
  partitionStart_ = 0;
  partitionEnd_ = file_->size();
  for (const mxf::PartitionAt& p : mxf::readAllPartitions(*file_)) {
    if (p.pack.thisPartition <= oldStart_)
      partitionStart_ = std::max(partitionStart_, p.pack.thisPartition);
    else
      partitionEnd_ = std::min(partitionEnd_, p.pack.thisPartition);
  }
  laidEnd_ = first;
  return kStatusOk;
}

uint64_t LongGopInsertWriter::packageEnd(uint32_t row) {
  // At the next row's package, or for the partition's last one at the first
  // item that is not essence.
  if (row + 1 < core_.duration() && uint64_t(core_.editUnitOffset(row + 1)) < partitionEnd_)
    return uint64_t(core_.editUnitOffset(row + 1));
  file_->seek(uint64_t(core_.editUnitOffset(row)));
  while (file_->tell() < partitionEnd_) {
    const mxf::KlvHeader k = mxf::readKlvHeader(*file_);
    if (!mxf::isFillKey(k.key) && !op1a::isEssenceElementKey(k.key) && !op1a::isSystemItemKey(k.key)) return k.keyOffset;
    mxf::skipKlvValue(*file_, k);
  }
  return partitionEnd_;
}

const LongGopInsertWriter::Package* LongGopInsertWriter::package(uint32_t row) {
  auto found = held_.find(row);
  if (found != held_.end()) return &found->second;
  // Not reached yet: the target's bytes are where they were.
  if (held_.size() >= kHeldPackages) return nullptr;
  Package p;
  p.start = uint64_t(core_.editUnitOffset(row));
  const uint64_t end = packageEnd(row);
  if (end < p.start || end - p.start > (64u << 20)) throw mxf::Error("a content package runs past its partition");
  p.bytes.resize(end - p.start);
  file_->seek(p.start);
  file_->readExact(p.bytes.data(), p.bytes.size());
  // A package without its own picture element has none: the reader's walk
  // would find the next package's.
  const int64_t picture = core_.pictureOffset(row);
  const bool inside = picture >= int64_t(p.start) && uint64_t(picture) - p.start + 17 <= p.bytes.size();
  p.picture = inside ? picture - int64_t(p.start) : -1;
  return &held_.emplace(row, std::move(p)).first->second;
}

TRVStatus LongGopInsertWriter::holdUpTo(uint64_t offset) {
  for (uint32_t row = laidEnd_; row < core_.duration(); ++row) {
    const int64_t start = core_.editUnitOffset(row);
    if (start < 0 || uint64_t(start) >= offset || uint64_t(start) >= partitionEnd_) break;
    if (package(row) == nullptr) return tooFarAhead();
  }
  return kStatusOk;
}

TRVStatus LongGopInsertWriter::tooFarAhead() {
  log(kLogError, "the new frames run more than " + std::to_string(kHeldPackages) +
                     " target frames ahead of the frames they replace");
  return kStatusNotEnoughSpace;
}

void LongGopInsertWriter::overwrite(uint64_t offset, const uint8_t* bytes, size_t n) {
  journal_->keep(*file_, offset, n);
  written_ = true;
  file_->seek(offset);
  file_->write(bytes, n);
}

void LongGopInsertWriter::lay(const uint8_t* bytes, size_t n) {
  overwrite(cursor_, bytes, n);
  cursor_ += n;
}

TRVStatus LongGopInsertWriter::layPackage(uint32_t row, const std::vector<uint8_t>* picture, int64_t link) {
  const Package* target = package(row);
  if (target == nullptr) return tooFarAhead();
  if (picture != nullptr && target->picture < 0) {
    log(kLogError, "target frame " + std::to_string(row) + " has no picture to replace");
    return kStatusWrongData;
  }
  // The last package's trailing fill goes before this one.
  std::vector<uint8_t> out = std::move(tail_);
  tail_.clear();
  const uint64_t base = cursor_;
  newStart_.push_back(base + out.size());
  moved_.emplace_back();
  size_t close = out.size();  // out's size without this package's trailing fill
  bool pictureLaid = picture == nullptr;
  const uint32_t kag = core_.kagSize();
  const std::vector<uint8_t>& bytes = target->bytes;
  for (size_t at = 0; at < bytes.size();) {
    if (bytes.size() - at < 17) throw mxf::Error("a content package ends inside an item");
    const mxf::UL key = mxf::UL::fromBytes(bytes.data() + at);
    const mxf::BerLength ber = mxf::decodeBer(bytes.data() + at + 16, bytes.size() - at - 16);
    const size_t value = at + 16 + ber.size;
    if (ber.value > bytes.size() - value) throw mxf::Error("a content package ends inside an item");
    const size_t next = value + size_t(ber.value);
    if (mxf::isFillKey(key)) {
      fillKey_ = key;
      const uint64_t fill = mxf::kagFillSize(base + out.size(), partitionStart_, kag);
      // New packages are laid inside the file: content and fill that would
      // run past its end do not fit, whatever grid the file claims.
      if (base + out.size() + fill > file_->size()) return kStatusNotEnoughSpace;
      if (fill != 0) mxf::appendFill(out, fill, fillKey_, 4);
    } else {
      moved_.back()[at] = base + out.size() - newStart_.back();
      if (int64_t(at) == target->picture && picture != nullptr) {
        mxf::appendKl(out, key, picture->size(), 4);
        out.insert(out.end(), picture->begin(), picture->end());
        pictureLaid = true;
      } else {
        const size_t begin = out.size();
        out.insert(out.end(), bytes.begin() + long(at), bytes.begin() + long(next));
        if (int64_t(at) == target->picture && link >= 0) {
          out[begin + (value - at) + size_t(link)] |= 0x20;
          log(kLogInfo, "broken link set in the GOP at frame " + std::to_string(row));
        }
      }
      close = out.size();
    }
    at = next;
  }
  if (!pictureLaid) {
    log(kLogError, "the picture of target frame " + std::to_string(row) + " is not an item of its content package");
    return kStatusWrongData;
  }
  // Nothing is laid past the partition; the target packages this one
  // reaches are held before it is written.
  if (base + close > partitionEnd_) {
    log(kLogError, "the new frames take more than the " + std::to_string(partitionEnd_ - oldStart_) +
                       " bytes left in their partition");
    return kStatusNotEnoughSpace;
  }
  if (const TRVStatus held = holdUpTo(base + close); held != kStatusOk) return held;
  held_.erase(row);
  lay(out.data(), close);
  tail_.assign(out.begin() + long(close), out.end());
  closeAt_ = cursor_;
  laidEnd_ = row + 1;
  return kStatusOk;
}

TRVStatus LongGopInsertWriter::complete() {
  const uint32_t first = uint32_t(position_), duration = core_.duration();
  const uint32_t end = first + count_;
  if (end < duration && !isIPicture(core_, end)) {
    log(kLogError, "the insert must begin and end where a GOP of the target begins");
    return kStatusWrongData;
  }
  for (const Entry& e : entries_)
    if (!e.known) {
      log(kLogError, "the inserted frames end inside a GOP");
      return kStatusWrongData;
    }
  // An open GOP behind the insert keeps leading pictures predicted from
  // frames that are now gone: its GOP header says the link is broken, so
  // decoders know not to trust them.
  int64_t link = -1;
  if (end < duration) {
    const Package* behind = package(end);
    if (behind == nullptr) return tooFarAhead();
    if (behind->picture < 0) return kStatusWrongData;
    const uint8_t* at = behind->bytes.data() + behind->picture;
    const mxf::BerLength ber = mxf::decodeBer(at + 16, behind->bytes.size() - size_t(behind->picture) - 16);
    const size_t value = size_t(behind->picture) + 16 + ber.size;
    if (ber.value > behind->bytes.size() - value) return kStatusWrongData;
    const std::vector<uint8_t> frame(behind->bytes.begin() + long(value),
                                     behind->bytes.begin() + long(value + ber.value));
    link = openGopLinkByte(frame);
    if (link >= 0 && (frame[size_t(link)] & 0x20) != 0) link = -1;
  }
  // When the new content runs past the package behind the insert, the
  // target's packages behind move back, each as it was, until the new
  // content ends where one of them begins or a fill item can close the gap;
  // with no room left in the partition the insert is refused.
  uint64_t stopAt = 0;
  for (uint32_t row = end;; ++row) {
    const bool inPartition = row < duration && uint64_t(core_.editUnitOffset(row)) < partitionEnd_;
    stopAt = inPartition ? uint64_t(core_.editUnitOffset(row)) : packageEnd(row - 1);
    if (closeAt_ <= stopAt && (closeAt_ == stopAt || stopAt - closeAt_ >= 17)) break;
    if (!inPartition) {
      log(kLogError, "the new frames take " + std::to_string(closeAt_ - oldStart_) + " bytes where " +
                         std::to_string(stopAt - oldStart_) + " are free in their partition");
      return kStatusNotEnoughSpace;
    }
    const TRVStatus laid = layPackage(row, nullptr, row == end ? link : -1);
    if (laid != kStatusOk) return laid;
    if (row == end) link = -1;
  }
  if (stopAt > file_->size()) return kStatusWrongData;
  tail_.clear();
  if (closeAt_ < stopAt) {
    std::vector<uint8_t> fill;
    mxf::appendFill(fill, stopAt - closeAt_, fillKey_, 4);
    cursor_ = closeAt_;
    lay(fill.data(), fill.size());
  }

  // The index entries of the rows laid anew, and of the frames behind the
  // insert whose key frame lay in it.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes;
  for (const mxf::PartitionAt& p : mxf::readAllPartitions(*file_)) {
    if (p.pack.indexByteCount == 0) continue;
    const mxf::PartitionLayout layout = mxf::partitionLayout(*file_, p);
    for (const mxf::IndexTableSegment& seg : mxf::readIndexSegments(*file_, layout.indexOffset, p.pack.indexByteCount)) {
      if (seg.entries.empty() || seg.entryLength == 0) continue;
      for (size_t e = 0; e < seg.entries.size(); ++e) {
        const int64_t r = seg.startPosition + int64_t(e);
        const mxf::IndexEntry& old = seg.entries[e];
        // A key frame that was replaced is now the last new I picture.
        const bool keyReplaced = r >= int64_t(end) && lastI_ >= 0 && r + old.keyFrameOffset < int64_t(end) &&
                                 r + old.keyFrameOffset >= int64_t(first);
        std::vector<uint8_t> bytes;
        if (r >= int64_t(first) && r < int64_t(end)) {
          const Entry& n = entries_[size_t(r - first)];
          bytes = {uint8_t(n.temporalOffset), uint8_t(n.keyFrameOffset), n.flags};
        } else if (keyReplaced || (r >= int64_t(end) && r < int64_t(laidEnd_))) {
          bytes = {uint8_t(old.temporalOffset), uint8_t(keyReplaced ? int8_t(lastI_ - r) : old.keyFrameOffset),
                   old.flags};
        } else {
          continue;
        }
        if (r >= int64_t(first) && r < int64_t(laidEnd_)) {
          const size_t i = size_t(r - first);
          const uint64_t shift = newStart_[i] - uint64_t(core_.editUnitOffset(uint32_t(r)));
          putBe(bytes, old.streamOffset + shift, 8);
          for (uint8_t sl = 0; sl < seg.sliceCount; ++sl) {
            const auto found = moved_[i].find(seg.sliceOffsets[e * seg.sliceCount + sl]);
            if (found == moved_[i].end()) return kStatusWrongData;
            putBe(bytes, found->second, 4);
          }
        }
        writes.emplace_back(seg.entriesOffset + e * seg.entryLength, std::move(bytes));
      }
    }
  }
  for (const auto& [offset, bytes] : writes) overwrite(offset, bytes.data(), bytes.size());
  if (link >= 0) {
    // The GOP behind stayed where it was: its flag alone changes.
    file_->seek(uint64_t(core_.pictureOffset(end)));
    const uint64_t at = mxf::readKlvHeader(*file_).valueOffset() + uint64_t(link);
    uint8_t flags = 0;
    file_->seek(at);
    file_->readExact(&flags, 1);
    flags |= 0x20;
    overwrite(at, &flags, 1);
    log(kLogInfo, "broken link set in the GOP at frame " + std::to_string(end));
  }
  file_->flush();
  held_.clear();
  return kStatusOk;
}

TRVStatus LongGopInsertWriter::fail(TRVStatus status, const std::string& text) {
  if (!text.empty()) log(kLogError, text);
  failed_ = status;
  held_.clear();
  try {
    undo();
  } catch (const mxf::Error& e) {
    log(kLogError, std::string("the target could not be put back: ") + e.what());
  }
  return status;
}

void LongGopInsertWriter::undo() {
  if (!written_) return;
  written_ = false;
  journal_->restore();
  journal_->discard();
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
  TRVStatus result = failed_;
  if (failed_ == kStatusOk && count_ != 0) {
    // A WAV source ends its sound with its own end status: a whole run.
    if (status != 0 && status != int32_t(kStatusAllBits) && status != int32_t(kStatusWaveReadError)) {
      // A run that ended in failure elsewhere is not kept.
      fail(TRVStatus(status), "");
      failed_ = kStatusOk;
    } else {
      try {
        result = complete();
        // The element writer puts its own bytes back when it fails.
        if (result == kStatusOk && !elements_.empty()) result = writeElements(flag, status);
      } catch (const std::exception& e) {
        log(kLogError, std::string("failed to write the insert: ") + e.what());
        result = kStatusWriteError;
      }
      if (result == kStatusOk) {
        written_ = false;
        journal_->discard();
      } else {
        fail(result, "");
      }
    }
  }
  for (TRVSample*& s : elements_) trv::safeRelease(&s);
  // A failure of the writer's own (the completion, or a target frame the
  // job sends behind the insert) is not told on as a complete insert.
  passEndOfStreamAfter(flag, status, result);
  return result;
}

}  // namespace vorlan::op1axdcam
