#include "op1a_restriper.h"

#include "trv/glue/timecode.h"
#include "vorlan/mxf/field_mark.h"
#include "vorlan/common/text_encoding.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "trv/status.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/header_navigation.h"
#include "vorlan/mxf/identifiers.h"
#include "vorlan/mxf/in_place_header.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/product_identification.h"

namespace vorlan::op1ainsert {

namespace {

using mxf::MetadataSet;

const mxf::UL kSystemMetadataPack{
    {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00}};
constexpr uint64_t kTimecodeAt = 41;  // in the pack's value
constexpr uint64_t kShortestPack = 45;

// The time-code component of each track: the segment itself, or the first
// one of its sequence.
std::vector<MetadataSet*> timecodeComponents(mxf::HeaderMetadata& header) {
  std::vector<MetadataSet*> out;
  for (MetadataSet* p : mxf::contentPackages(header))
    for (MetadataSet* t : mxf::referencedSets(*p, "PackageTracks")) {
      MetadataSet* segment = t->has("TrackSegment") ? t->getRef("TrackSegment") : nullptr;
      if (segment == nullptr) continue;
      if (segment->isA("Timecode")) {
        out.push_back(segment);
        continue;
      }
      if (!segment->isA("Sequence")) continue;
      for (MetadataSet* c : mxf::referencedSets(*segment, "ComponentObjects"))
        if (c->isA("Timecode")) {
          out.push_back(c);
          break;
        }
    }
  return out;
}

uint8_t bcd(int32_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

TRVStatus writeBack(mxf::InPlaceHeader& header) { return header.write() ? kStatusOk : kStatusNotEnoughSpace; }

}  // namespace

Smpte12m smpte12m(int64_t frames, int32_t rate, bool drop) {
  trv::TimeFields t = trv::framesToTimecode(frames, rate, drop);
  int32_t f = t.frames;
  if (rate > 30) f >>= 1;
  Smpte12m out{};
  out.bytes[0] = static_cast<uint8_t>((bcd(f) & 0x3F) | (drop ? 0x40 : 0));
  out.bytes[1] = bcd(t.seconds % 60);
  out.bytes[2] = bcd(t.minutes % 60);
  out.bytes[3] = bcd(t.hours % 24);
  // The second frame of a pair keeps its field mark, as the file was written.
  if (t.frames % 2 != 0) {
    const mxf::FieldMark mark = mxf::fieldMarkOf(rate);
    if (mark == mxf::FieldMark::kInHours) out.bytes[3] |= 0x80;
    if (mark == mxf::FieldMark::kInSeconds) out.bytes[1] |= 0x80;
  }
  return out;
}

namespace {

// The start and drop flag into every time-code component of the header
// metadata, written back; 0, 14 or 18.
TRVStatus writeHeaderTimecode(mxf::InPlaceHeader& header, int64_t start, bool drop) {
  try {
    for (MetadataSet* c : timecodeComponents(header.metadata())) {
      c->setInt("StartTimecode", start);
      c->setBool("DropFrame", drop);
    }
    return writeBack(header);
  } catch (const mxf::Error&) {
    return kStatusWriteError;
  }
}

}  // namespace

TRVStatus rewriteHeaderTimecode(const std::filesystem::path& path, int64_t start, bool drop) {
  try {
    mxf::InPlaceHeader header(path);
    return writeHeaderTimecode(header, start, drop);
  } catch (const mxf::Error&) {
    return kStatusWriteError;
  }
}

bool fileDropFlag(const std::filesystem::path& path) {
  try {
    mxf::InPlaceHeader header(path);
    for (MetadataSet* c : timecodeComponents(header.metadata()))
      if (c->has("DropFrame")) return c->getBool("DropFrame");
  } catch (const mxf::Error&) {
  }
  return false;
}

TRVStatus applyClipName(const std::filesystem::path& path, const std::string& name, bool updateIdentification) {
  try {
    mxf::InPlaceHeader header(path);
    mxf::HeaderMetadata& h = header.metadata();
    MetadataSet* preface = h.preface();
    MetadataSet* material = nullptr;
    std::vector<MetadataSet*> filePackages;
    for (MetadataSet* p : mxf::contentPackages(h)) {
      if (p->isA("MaterialPackage") && material == nullptr) material = p;
      MetadataSet* d = p->isA("SourcePackage") && p->has("EssenceDescription") ? p->getRef("EssenceDescription")
                                                                                 : nullptr;
      if (d != nullptr && d->isA("FileDescriptor")) filePackages.push_back(p);
    }
    // Without a clip there is nothing to rename, and nothing is written.
    if (material == nullptr || preface == nullptr) return kStatusOk;
    if (updateIdentification) {
      std::vector<MetadataSet*> ids = mxf::referencedSets(*preface, "IdentificationList");
      MetadataSet* id = ids.size() >= 2 ? ids.back() : nullptr;
      const bool added = id == nullptr;
      if (added) id = &h.create("Identification");
      const mxf::Timestamp now = mxf::utcTimestamp();
      const mxf::Uuid generation = mxf::randomUuid();
      mxf::fillProductIdentification(*id, generation, now);
      preface->setTimestamp("FileLastModified", now);
      for (const auto& s : h.sets())
        if (!s->isA("Identification") && s->has("GenerationUID")) s->setUuid("GenerationUID", generation);
      material->setTimestamp("PackageLastModified", now);
      for (MetadataSet* p : filePackages) p->setTimestamp("PackageLastModified", now);
      if (added) preface->appendRef("IdentificationList", *id);
    }
    const mxf::Umid clip = mxf::newBasicUmid();
    material->setString("PackageName", toUtf16(std::string_view(name)));
    material->setUmid("PackageID", clip);
    const mxf::Umid essence = mxf::newBasicUmid();
    for (MetadataSet* p : filePackages) p->setUmid("PackageID", essence);
    for (const auto& s : h.sets())
      if (s->isA("EssenceData") && !filePackages.empty()) s->setUmid("LinkedPackageID", essence);
    for (MetadataSet* t : mxf::referencedSets(*material, "PackageTracks")) {
      MetadataSet* sequence = t->has("TrackSegment") ? t->getRef("TrackSegment") : nullptr;
      if (sequence == nullptr || !sequence->isA("Sequence")) continue;
      for (MetadataSet* c : mxf::referencedSets(*sequence, "ComponentObjects"))
        if (c->isA("SourceClip") && !filePackages.empty()) c->setUmid("SourcePackageID", essence);
    }
    return writeBack(header);
  } catch (const mxf::Error&) {
    return kStatusWriteError;
  }
}

Op1aRestriper::Op1aRestriper()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = true,
                   .endOfStreamAnswersNext = true}) {}

Op1aRestriper::~Op1aRestriper() { trv::safeRelease(&logger_); }

void Op1aRestriper::log(const std::string& text) {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, "Op1aRestriper::process", __LINE__);
}

TRVStatus Op1aRestriper::setProperty(TRVProperty* record) {
  if (record != nullptr && record->id() == kPropRestripeEntry) {
    const auto entry = record->get<trv::prop::RestripeEntry>();
    if (entry.text != nullptr) {
      const TRVStatus renamed = applyClipName(path_, entry.text, entry.value != 0);
      if (renamed != kStatusOk) {
        log("the clip name was not written: " + std::to_string(renamed));
        return renamed;
      }
    }
  }
  return ChainFilter::setProperty(record);
}

void Op1aRestriper::takeProperty(const TRVProperty& r) {
  switch (r.id()) {
    case kPropInsertType: disabled_ = (r.value32() & kInsertTimecode) == 0; break;
    case kPropTimecode: {
      const auto t = r.get<trv::prop::Timecode>();
      rate_ = t.timecodeRate;
      dropFlag_ = t.dropFlag;
      break;
    }
    case kPropLogger: trv::holdReference(logger_, r.get<trv::prop::Logger>().value); break;
    default: break;
  }
}

TRVStatus Op1aRestriper::start(int64_t timecode) {
  // A time code needs its rate; an unset drop flag keeps the file's own.
  if (rate_ <= 0 || rate_ > 1000) return kStatusWrongData;
  drop_ = dropFlag_ < 0 ? fileDropFlag(path_) : dropFlag_ != 0;
  try {
    header_ = std::make_unique<mxf::InPlaceHeader>(path_);
  } catch (const mxf::Error&) {
    return kStatusWriteError;
  }
  const TRVStatus header = writeHeaderTimecode(*header_, timecode, drop_);
  if (header != kStatusOk) {
    header_.reset();
    return header;
  }
  try {
    file_ = std::make_unique<KlvWalk>(path_);
  } catch (const mxf::Error&) {
    putBack();
    return kStatusReadError;
  }
  return kStatusOk;
}

bool Op1aRestriper::putBack() {
  bool back = true;
  for (auto p = written_.rbegin(); p != written_.rend() && file_; ++p) {
    try {
      file_->write(p->at, p->old.bytes, sizeof p->old.bytes);
    } catch (const mxf::Error&) {
      back = false;
    }
  }
  if (!back) log("the time codes of the packs could not be put back");
  if (header_ && !header_->putBack()) {
    log("the header metadata's time code could not be put back");
    back = false;
  }
  written_.clear();
  header_.reset();
  return back;
}

TRVStatus Op1aRestriper::writeNextPack(int64_t timecode) {
  if (failed_) return kStatusWriteError;
  if (packsEnded_) return kStatusOk;
  uint64_t at = 0;
  try {
    // Fill is passed over like any other item that is not a pack.
    while (scan_ < file_->size()) {
      const mxf::KlvHeader klv = file_->header(scan_);
      scan_ = klv.endOffset();
      if (klv.key != kSystemMetadataPack) continue;
      if (klv.length < kShortestPack) return kStatusOk;
      at = klv.valueOffset() + kTimecodeAt;
      break;
    }
  } catch (const mxf::Error&) {
    // A damaged or truncated tail: no pack past it is written.
  }
  if (at == 0) {
    packsEnded_ = true;
    return kStatusOk;
  }
  try {
    const Smpte12m tc = smpte12m(timecode, rate_, drop_);
    OldPack old{at, {}};
    file_->readAt(at, old.old.bytes, sizeof old.old.bytes);
    written_.push_back(old);
    file_->write(at, tc.bytes, sizeof tc.bytes);
    return kStatusOk;
  } catch (const mxf::Error&) {
    // A restripe is whole or not at all: the file keeps its old time code.
    putBack();
    failed_ = true;
    return kStatusWriteError;
  }
}

TRVStatus Op1aRestriper::process(TRVSample* sample) {
  // An edit that leaves the time code alone only passes its frames on.
  if (sample != nullptr && disabled_) return next() != nullptr ? next()->process(sample) : kStatusOk;
  return restripe(sample);
}

TRVStatus Op1aRestriper::restripe(TRVSample* sample) {
  if (sample == nullptr) return kStatusWrongPointer;
  if (!disabled_) {
    if (firstPending_) {
      if (sample->getFrameNumber() == 0) {
        const TRVStatus started = start(sample->getTimecode());
        if (started != kStatusOk) {
          log("the time code was not written: " + std::to_string(started));
          return started;
        }
      }
      firstPending_ = false;
    }
    if (file_) {
      const TRVStatus written = writeNextPack(sample->getTimecode());
      if (written != kStatusOk) return written;
    }
  }
  return next() != nullptr ? next()->process(sample) : kStatusOk;
}

TRVStatus Op1aRestriper::endOfStream(int32_t flag, int32_t status) {
  int32_t result = status;
  if (failed_ && result == 0) result = int32_t(kStatusWriteError);
  // A run stopped or failed elsewhere is not kept either: the header and the
  // packs written so far would give a time code the later packs do not.
  if (!failed_ && !trv::isSuccessStatus(TRVStatus(status))) putBack();
  // The restripe is complete (or already put back).
  written_ = {};
  header_.reset();
  if (file_) {
    try {
      file_->close();
    } catch (const mxf::Error&) {
      if (result == 0) result = int32_t(kStatusWriteError);
    }
    file_.reset();
  }
  return ChainFilter::endOfStream(flag, result);
}

}  // namespace vorlan::op1ainsert
