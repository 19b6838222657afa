/*
 * Opens an OP-Atom clip, whose tracks lie in separate files, and reads its picture and sound by
 * frame number. open() gathers the files, sorts each one's descriptor into parallel picture, sound
 * or data lists, shifts the start time code and reads the index from the footer. The caller must
 * then find the essence with locateEssence or locatePictureEssence, because the frame offsets,
 * sizes and reads rest on the starts and lengths stored there. indexFitsEssence and
 * essenceCutShort test the outcome before frames are relied on. Frame positions and reads use the
 * first picture file.
 */
#include "opatom_reader.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "clip_discovery.h"
#include "trv/glue/sequence_files.h"
#include "trv/glue/timecode.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/avid_dictionaries.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/header_navigation.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/operational_pattern.h"
#include "vorlan/mxf/primer.h"
#include "vorlan/mxf/rip.h"

namespace vorlan::opatom {
namespace fs = std::filesystem;
namespace {

using mxf::MetadataSet;
using mxf::UL;

constexpr uint64_t kEssenceSearchLimit = 0x80000;
// The low 56 bits of an index word are the stream offset; the top byte is the class that entryWord
// puts there, so every use as an offset must mask it off.
constexpr uint64_t kOffsetMask = (uint64_t{1} << 56) - 1;
// One index segment's value: far above any real one (a 16-bit item length).
constexpr uint64_t kMaxIndexSegmentBytes = 16u << 20;

// The broadcast-wave sound element (SMPTE ST 382), frame- or clip-wrapped.
constexpr uint8_t kBwfPrefix[13] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01,
                                    0x0d, 0x01, 0x03, 0x01, 0x16};

// Byte 13 is left out of the comparison and byte 15 is not tested, so the element is found
// whatever its count and number.
bool isBwfElement(const UL& key) {
  return std::equal(kBwfPrefix, kBwfPrefix + 13, key.bytes.begin()) && (key[14] == 0x01 || key[14] == 0x02);
}

// The key-frame class of an index entry, kept in the top byte of its word.
uint64_t entryWord(const mxf::IndexEntry& e) {
  // The key-frame offset is tested first: an entry that points to another frame is class 0 even
  // when flagged for random access. With no such offset, the flag gives 2 and its absence 1; a
  // flagged entry at 0x1000 becomes 0x0200000000001000.
  const uint64_t cls = e.keyFrameOffset != 0 ? 0 : (e.flags & mxf::kIndexRandomAccess) ? 2 : 1;
  return (cls << 56) | (e.streamOffset & kOffsetMask);
}

int32_t roundedRate(const mxf::Rational& r) {
  // A zero denominator gives rate 0 instead of a division by zero. Otherwise adding 0.5 before the
  // cut to an integer rounds, so 30000/1001 gives 30.
  if (r.denominator == 0) return 0;
  return static_cast<int32_t>(static_cast<float>(r.numerator) / static_cast<float>(r.denominator) + 0.5f);
}

// The essence element whose key passes match, searched from the file's
// start up to 512 KiB: its value's position and length. The element of a
// file cut short inside it (a copy that stopped) is found with the length
// its key gives: the frames it holds whole are read, those past the file's
// end are none.
struct ElementAt {
  uint64_t start = 0, length = 0;
};
template <typename Match>
ElementAt findElement(mxf::File& file, uint64_t from, Match match) {
  try {
    // A start at or past the limit would leave the loop nothing to search, so the search then
    // begins at the file's start.
    file.seek(from < kEssenceSearchLimit ? from : 0);
    while (file.tell() < kEssenceSearchLimit) {
      const mxf::KlvHeader k = mxf::readKlvHeaderOfCutValue(file);
      if (k.keyOffset >= kEssenceSearchLimit) break;
      // The match is returned before the length test below; the other way round, an element cut
      // short would never be found.
      if (!mxf::isFillKey(k.key) && match(k.key)) return {k.valueOffset(), k.length};
      // Any other item is whole or ends the search.
      if (k.length > file.size() || k.valueOffset() > file.size() - k.length) break;
      mxf::skipKlvValue(file, k);
    }
  } catch (const mxf::Error&) {
    // the file ends before such an element
  }
  // Start 0 means not found. No real value can begin there, since its key and length come before
  // it.
  return {};
}

// A folder's track files in name order (clip_A01 before clip_A02), not in
// the order the file system lists them: the sound files' order is the order
// of the clip's channels.
std::vector<fs::path> folderTrackFiles(const fs::path& folder, fs::path& aafPath) {
  std::vector<fs::path> files;
  for (const std::wstring& f : trv::listSequenceFiles(fromUtf8(folder.string()), L".mxf"))
    files.emplace_back(toUtf8(f));
  // The first AAF in the listing is taken; with none, aafPath keeps what it held.
  const std::vector<std::wstring> aafs = trv::listSequenceFiles(fromUtf8(folder.string()), L".aaf");
  if (!aafs.empty()) aafPath = fs::path(toUtf8(aafs.front()));
  return files;
}

}  // namespace

// Fallback keys for locatePictureEssence. locateEssence compares the first twelve bytes only, so
// the last four need not agree with the file's.
const UL kAvidPictureElementKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0e, 0x04, 0x03, 0x01, 0x15, 0x01, 0x06, 0x01}};
const UL kSmptePictureElementKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x01}};

// Gives false when the path is no clip, a track file cannot be parsed, no picture is found or an
// essence file will not open. File-system errors while the path is examined are thrown instead,
// except for a path that does not exist, which goes on to resolveOpAtomClip.
bool OpAtomReader::open(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error && status.type() != fs::file_type::not_found) throw fs::filesystem_error("status", path, error);
  std::vector<fs::path> files;
  HeaderCache probed;  // the headers discovery read, each read once
  // A folder is taken as the clip as it stands, without discovery, so the cache stays empty and
  // each header is read in readTrackFile.
  if (fs::is_directory(status)) {
    files = folderTrackFiles(path, aafPath_);
  } else if (!resolveOpAtomClip(path, files, aafPath_, &probed)) {
    return false;
  }
  // Shared by all the files: the first start position that is not zero stays in force for the
  // rest.
  uint32_t startOffset = 0;
  try {
    for (const fs::path& file : files) {
      const auto cached = probed.find(file);
      // A file listed twice is read twice: a cached header serves once.
      if (cached == probed.end()) {
        readTrackFile(file, startOffset, nullptr);
      } else {
        ParsedHeader parsed = std::move(cached->second);
        probed.erase(cached);
        readTrackFile(file, startOffset, &parsed);
      }
    }
  } catch (const mxf::Error&) {
    // One bad track file fails the whole clip; the good ones are not offered alone.
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (timecodeComponent_ != nullptr) {
    // The set belongs to a header kept in headerMetadataList_, so the shifted start is seen by
    // everyone who reads that header afterwards.
    auto* tc = const_cast<MetadataSet*>(timecodeComponent_);
    const int64_t start = tc->has("StartTimecode") ? tc->getInt("StartTimecode") : 0;
    // Time codes wrap at the top of their range: a start a file gives near
    // it is no overflow.
    tc->setInt("StartTimecode", static_cast<int64_t>(static_cast<uint64_t>(start) + startOffset));
  }
  if (pictureDescriptors_.empty()) return false;
  // The result is not needed here: a clip whose index cannot be read still opens, and
  // indexFitsEssence judges later whether its frames can be found.
  readIndex();
  auto essenceOf = [](const fs::path& p) {
    auto reader = std::make_unique<trv::FileReader>();
    if (!reader->open(fromUtf8(p.string()).c_str())) throw fs::filesystem_error("open", p, std::make_error_code(std::errc::io_error));
    return reader;
  };
  try {
    pictureEssence_ = essenceOf(picturePaths_.front());
    // One reader for each sound path in list order, so that the same track number serves
    // soundEssence_ and the other sound lists.
    for (const fs::path& p : soundPaths_) soundEssence_.push_back(essenceOf(p));
  } catch (const fs::filesystem_error&) {
    return false;
  }
  return true;
}

// readAt takes a signed position and a signed 32-bit length, so larger values are refused before
// the casts. A read that returns fewer bytes than asked counts as failed.
bool OpAtomReader::readEssence(trv::FileReader& file, uint64_t position, uint8_t* buffer, uint32_t size) {
  if (size > static_cast<uint32_t>(INT32_MAX) || position > static_cast<uint64_t>(INT64_MAX)) return false;
  int32_t length = static_cast<int32_t>(size);
  return file.readAt(static_cast<int64_t>(position), buffer, &length) && length == static_cast<int32_t>(size);
}

// Takes the header discovery has read, or reads it here when parsed is null or holds no header
// yet. Raises mxf::Error for a file that is not OP-Atom or has no primer after its partition pack.
void OpAtomReader::readTrackFile(const fs::path& path, uint32_t& startOffset, ParsedHeader* parsed) {
  ParsedHeader own;
  if (parsed == nullptr) {
    own.file = std::make_shared<mxf::File>(path);
    own.partition = std::make_shared<mxf::HeaderPartition>(mxf::readHeaderPartition(*own.file));
    // From here both cases run through the same pointer. The shared pointers copied below keep
    // file and header alive after own is gone.
    parsed = &own;
  }
  const std::shared_ptr<mxf::File> file = parsed->file;
  const std::shared_ptr<mxf::HeaderPartition> partition = parsed->partition;
  if (!mxf::isOpAtom(partition->pack.operationalPattern)) throw mxf::Error("not an OP-Atom file");
  if (!parsed->header) {
    file->seek(partition->klv.endOffset());
    if (mxf::readNextNonFillHeader(*file).key != mxf::kPrimerPackKey) throw mxf::Error("no header metadata");
    parsed->header = std::make_shared<mxf::HeaderMetadata>(avidReadModel());
    parsed->primerAt = mxf::readAvidHeaderWithoutDictionaries(*parsed->header, *file, partition->klv.endOffset(),
                                                              partition->pack.headerByteCount);
  }
  const std::shared_ptr<mxf::HeaderMetadata> header = parsed->header;
  const uint64_t primerAt = parsed->primerAt;

  // The first source package with a picture, sound or data descriptor decides the file's kind;
  // packages with another descriptor, such as a tape's, are passed over.
  MetadataSet* descriptor = nullptr;
  for (MetadataSet* package : mxf::contentPackages(*header)) {
    if (!package->isA("SourcePackage") || !package->has("EssenceDescription")) continue;
    MetadataSet* d = package->getRef("EssenceDescription");
    if (d != nullptr && (d->isA("PictureDescriptor") || d->isA("SoundDescriptor") || d->isA("DataEssenceDescriptor"))) {
      descriptor = d;
      break;
    }
  }
  // A file without such a descriptor adds nothing to the lists and is no error.
  if (descriptor == nullptr) return;
  // The header must be kept: the descriptor and time code pointers stored below point into it.
  headerMetadataList_.push_back(header);
  // The header metadata ends about here, so findElement need not walk through it.
  const uint64_t searchFrom = primerAt + partition->pack.headerByteCount;
  if (descriptor->isA("PictureDescriptor")) {
    if (!partition->pack.essenceContainers.empty()) essenceContainerLabel_ = partition->pack.essenceContainers.front();
    pictureDescriptors_.push_back(descriptor);
    pictureFiles_.push_back(file);
    pictureSearchStarts_.push_back(searchFrom);
    headerPartition_ = partition;
    sampleRate_ = descriptor->has("SampleRate") ? descriptor->getRational("SampleRate") : mxf::Rational{};
    picturePaths_.push_back(path);
    imageStartOffsets_.push_back(descriptor->has("ImageStartOffset")
                                     ? static_cast<int32_t>(descriptor->getUInt("ImageStartOffset")) : 0);
  } else if (descriptor->isA("SoundDescriptor")) {
    soundDescriptors_.push_back(descriptor);
    soundFiles_.push_back(file);
    soundSearchStarts_.push_back(searchFrom);
    // Bits become whole bytes, 24 giving 3; readSoundFrame multiplies by this to find a frame's
    // place.
    soundSampleBytes_.push_back(static_cast<int32_t>(descriptor->getUInt("QuantizationBits") / 8));
    soundChannelCounts_.push_back(static_cast<int32_t>(descriptor->getUInt("ChannelCount")));
    soundPaths_.push_back(path);
  } else {
    dataDescriptors_.push_back(descriptor);
    dataFiles_.push_back(file);
    dataSearchStarts_.push_back(searchFrom);
    dataPaths_.push_back(path);
  }
  // Runs after the lists are filled because it needs sampleRate_. Once a picture is known, each
  // further file is asked until one has given a time code.
  if (!pictureDescriptors_.empty() && timecodeComponent_ == nullptr) takeTimecodeAndDuration(*header, startOffset);
}

void OpAtomReader::takeTimecodeAndDuration(mxf::HeaderMetadata& header, uint32_t& startOffset) {
  // At 25 frames a second this is 10 800 000 frames. A duration equal to it does not count as the
  // clip's own and gives way to the next length found.
  const uint32_t tapeDuration = static_cast<uint32_t>(roundedRate(sampleRate_)) * 432000u;
  auto takeClip = [&](const MetadataSet& clip) {
    if (startOffset == 0 && clip.has("StartPosition")) startOffset = static_cast<uint32_t>(clip.getInt("StartPosition"));
  };
  for (MetadataSet* package : mxf::contentPackages(header)) {
    for (MetadataSet* track : mxf::referencedSets(*package, "PackageTracks")) {
      if (!track->isA("TimelineTrack") || !track->has("TrackSegment")) continue;
      MetadataSet* segment = track->getRef("TrackSegment");
      if (segment == nullptr) continue;
      // Lengths of 10 800 000 and then 1500 at 25 frames a second leave 1500, and later ones no
      // longer change it.
      if ((duration_ == 0 || duration_ == tapeDuration) && segment->has("ComponentLength"))
        duration_ = static_cast<uint32_t>(segment->getInt("ComponentLength"));
      if (segment->isA("Timecode")) {
        // The loops do not stop here, so the last time code in the header is the one kept.
        timecodeComponent_ = segment;
      } else if (segment->isA("SourceClip")) {
        takeClip(*segment);
      } else if (segment->isA("Sequence")) {
        for (MetadataSet* c : mxf::referencedSets(*segment, "ComponentObjects")) {
          if (c->isA("Timecode")) timecodeComponent_ = c;
          else if (c->isA("SourceClip")) takeClip(*c);
        }
      }
    }
  }
}

// May be called again with another key: the lists are emptied first, so nothing of an earlier try
// remains in them. Success depends on the picture alone; missing sound or data does not make it
// fail.
bool OpAtomReader::locateEssence(const UL& key) {
  pictureEssenceStarts_.clear();
  soundEssenceStarts_.clear();
  soundEssenceLengths_.clear();
  dataEssenceStarts_.clear();
  for (size_t i = 0; i < pictureFiles_.size(); ++i) {
    const ElementAt e = findElement(*pictureFiles_[i], pictureSearchStarts_[i], [&](const UL& k) {
      return std::equal(key.bytes.begin(), key.bytes.begin() + 12, k.bytes.begin());
    });
    if (e.start == 0) continue;
    essenceLength_ = e.length;
    // An edit unit past 32 bits (a damaged length) is none: the index then
    // does not fit the essence.
    const uint64_t unit = duration_ == 0 ? 0 : e.length / duration_;
    // An element of 250 000 000 bytes over 250 frames gives 1 000 000 a frame. The division drops
    // any remainder.
    editUnitSize_ = unit <= UINT32_MAX ? static_cast<uint32_t>(unit) : 0;
    pictureEssenceStarts_.push_back(e.start);
  }
  for (size_t i = 0; i < soundFiles_.size(); ++i) {
    const ElementAt e = findElement(*soundFiles_[i], soundSearchStarts_[i], isBwfElement);
    // A track without a sound element still gets its entry, with start 0. Leaving it out would
    // move the later tracks to wrong numbers; readSoundFrame refuses the zero.
    soundEssenceStarts_.push_back(e.start);
    soundEssenceLengths_.push_back(e.length);
  }
  for (size_t i = 0; i < dataFiles_.size(); ++i)
    dataEssenceStarts_.push_back(findElement(*dataFiles_[i], dataSearchStarts_[i], isBwfElement).start);
  return !pictureEssenceStarts_.empty();
}

// Tries the caller's keys before the two general ones and stops at the first that finds a picture.
// A key that is not a SMPTE label, such as an unset second one, is passed over.
bool locatePictureEssence(OpAtomReader& clip, const UL& first, const UL& second) {
  for (const UL* key : {&first, &second, &kAvidPictureElementKey, &kSmptePictureElementKey})
    if (mxf::isSmpteLabel(*key) && clip.locateEssence(*key)) return true;
  return false;
}

// Finds the footer through the header's partition pack or, when that gives 0, through the last
// entry of the random index pack. False means that no footer could be read; true does not promise
// any index entries.
bool OpAtomReader::readIndex() {
  if (pictureFiles_.empty() || !headerPartition_) return false;
  mxf::File& file = *pictureFiles_.front();
  mxf::PartitionAt footer;
  try {
    uint64_t at = headerPartition_->pack.footerPartition;
    if (at == 0) {
      const std::vector<mxf::RipEntry> rip = mxf::readRip(file);
      if (rip.empty()) return false;
      at = rip.back().offset;
    }
    // Partition offsets count from the header partition, so the bytes in front of it (the run-in)
    // must be added.
    footer = mxf::readPartitionAt(file, at + headerPartition_->runIn);
  } catch (const mxf::Error&) {
    return false;
  }
  if (footer.pack.indexSid == 0) return true;
  try {
    file.seek(footer.klv.endOffset());
    // The loop has no end test of its own: it runs until a segment without entries settles a
    // constant size, or until reading past the last item raises an error.
    for (;;) {
      const mxf::KlvHeader k = mxf::readNextNonFillHeader(file);
      if (k.key != mxf::kIndexTableSegmentKey) {
        mxf::skipKlvValue(file, k);
        continue;
      }
      const std::vector<uint8_t> value = mxf::readKlvValue(file, k, kMaxIndexSegmentBytes);
      const mxf::IndexTableSegment segment = mxf::parseIndexTableSegment(value.data(), value.size());
      if (segment.entries.empty()) {
        if (constantEditUnitSize_) break;
        continue;
      }
      // One segment with entries is enough to switch to offsets by frame; later segments without
      // entries are then skipped. An entry's place in the list is the frame number that
      // frameOffset and frameSize look up.
      constantEditUnitSize_ = false;
      for (const mxf::IndexEntry& e : segment.entries) indexEntries_.push_back(entryWord(e));
    }
  } catch (const mxf::Error&) {
    // the end of the file ends the index
  }
  return true;
}

uint64_t OpAtomReader::frameOffset(uint32_t frame) const {
  const uint64_t start = pictureEssenceStarts_.empty() ? 0 : pictureEssenceStarts_.front();
  // Widened before the multiplication: frame 5000 at 1 000 000 bytes a frame already passes 32
  // bits.
  if (constantEditUnitSize_) return uint64_t{frame} * editUnitSize_ + start;
  // A frame the index does not hold gives the start of the essence, so the result alone does not
  // show that the frame exists.
  return frame < indexEntries_.size() ? (indexEntries_[frame] & kOffsetMask) + start : start;
}

// With an index, a frame reaches to the next entry and the last one to the end of the essence:
// entries 0, 1000 and 1800 in 2500 bytes give 1000, 800 and 700. The result 0 stands for a frame
// that cannot be had.
uint32_t OpAtomReader::frameSize(uint32_t frame) const {
  if (frame >= duration_) return 0;
  uint32_t size = 0;
  if (constantEditUnitSize_) {
    size = editUnitSize_;
  } else {
    if (frame >= indexEntries_.size()) return 0;
    const uint64_t at = indexEntries_[frame] & kOffsetMask;
    const uint64_t next = frame + 1 < indexEntries_.size() ? indexEntries_[frame + 1] & kOffsetMask : essenceLength_;
    // A frame that runs past the essence element (a damaged index) is none:
    // its bytes there are the footer's.
    if (next > essenceLength_) return 0;
    // Offsets that run backwards would wrap in the subtraction, so they give 0.
    size = next >= at && next - at <= UINT32_MAX ? static_cast<uint32_t>(next - at) : 0;
  }
  // A frame that ends past the picture file (a damaged element or index
  // length) cannot be read: it is none, before any buffer is made for it.
  if (size == 0 || pictureFiles_.empty() || pictureEssenceStarts_.empty() || imageStartOffsets_.empty()) return size;
  const mxf::File& file = *pictureFiles_.front();
  // Without seeking, the frame's end is not checked against the file's size and the size stands as
  // computed.
  if (!file.seekable()) return size;
  const uint64_t end = frameOffset(frame) + size;
  return end <= file.size() ? size : 0;
}

uint32_t OpAtomReader::imageSize(uint32_t frame) const {
  const uint32_t unit = frameSize(frame);
  const uint32_t start = imageStartOffsets_.empty() ? 0 : static_cast<uint32_t>(imageStartOffsets_.front());
  // The image starts some bytes into the frame: 1 000 000 with a start of 8192 leaves 991 808. A
  // frame no longer than that start gives 0 rather than a wrapped size.
  return unit > start ? unit - start : 0;
}

// For a constant size the units must fit in the element. Otherwise there must be at least one
// entry for each frame, with offsets that never fall and all lie inside the element; equal
// neighbours pass, though the first of the two then has size 0.
bool OpAtomReader::indexFitsEssence() const {
  if (duration_ == 0 || pictureEssenceStarts_.empty()) return false;
  if (constantEditUnitSize_) return editUnitSize_ != 0 && uint64_t{editUnitSize_} * duration_ <= essenceLength_;
  if (indexEntries_.size() < duration_) return false;
  uint64_t previous = 0;
  for (const uint64_t word : indexEntries_) {
    const uint64_t at = word & kOffsetMask;
    if (at < previous || at >= essenceLength_) return false;
    previous = at;
  }
  return true;
}

bool OpAtomReader::essenceCutShort() const {
  const auto past = [](const mxf::File& file, uint64_t start, uint64_t length) {
    // Start 0 is an element not found, which does not count as cut. The start is compared first so
    // that the subtraction cannot wrap, and a huge damaged length cannot overflow a sum.
    return start != 0 && file.seekable() && (start > file.size() || length > file.size() - start);
  };
  for (size_t i = 0; i < pictureEssenceStarts_.size() && i < pictureFiles_.size(); ++i)
    if (past(*pictureFiles_[i], pictureEssenceStarts_[i], essenceLength_)) return true;
  for (size_t i = 0; i < soundEssenceStarts_.size() && i < soundFiles_.size(); ++i)
    if (past(*soundFiles_[i], soundEssenceStarts_[i], soundEssenceLengths_[i])) return true;
  return false;
}

bool OpAtomReader::readPictureFrame(uint32_t frame, uint8_t* buffer, uint32_t size) {
  if (frame >= duration_ || pictureFiles_.empty() || pictureEssenceStarts_.empty()) return false;
  const uint64_t start = pictureEssenceStarts_.front();
  // Taken relative to the element so that it can be checked against the element's length; the
  // image start offset is skipped, which makes imageSize the matching size for a full read.
  const uint64_t relative = frameOffset(frame) - start + static_cast<uint32_t>(imageStartOffsets_.front());
  // The first test keeps the subtraction in the second from wrapping.
  if (relative > essenceLength_ || size > essenceLength_ - relative) return false;
  return pictureEssence_ && readEssence(*pictureEssence_, start + relative, buffer, size);
}

bool OpAtomReader::readSoundFrame(uint32_t frame, uint32_t track, uint8_t* buffer, uint32_t size) {
  if (track >= soundFiles_.size() || track >= soundEssenceStarts_.size() || soundEssenceStarts_[track] == 0) return false;
  const int64_t before = trv::audioSamplesBeforeFrame(static_cast<int32_t>(frame), sampleRate_.numerator, sampleRate_.denominator);
  // Samples before the frame become bytes: 19 200 samples of 24-bit mono give 19 200 x 3 x 1 = 57
  // 600.
  const int64_t offset = before * soundSampleBytes_[track] * soundChannelCounts_[track];
  // A request that runs past the end of the sound element fails as a whole; a shorter last frame
  // has to be asked for with its own size.
  if (offset < 0 || static_cast<uint64_t>(offset) + size > soundEssenceLengths_[track]) return false;
  const int64_t position = offset + static_cast<int64_t>(soundEssenceStarts_[track]);
  return track < soundEssence_.size() && readEssence(*soundEssence_[track], static_cast<uint64_t>(position), buffer, size);
}

}  // namespace vorlan::opatom
