#include "opatom_restriper.h"

#include <memory>
#include <system_error>
#include <vector>

#include "clip_discovery.h"
#include "trv/glue/sequence_files.h"
#include "trv/property.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "trv/status.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/header_navigation.h"
#include "vorlan/mxf/in_place_header.h"
#include "vorlan/mxf/operational_pattern.h"

namespace vorlan::opatom {
namespace fs = std::filesystem;
namespace {

using mxf::MetadataSet;

// The bit of the insert type that lets the restriper run: type 3 has it clear and process does
// nothing, type 11 has it set.
constexpr int32_t kInsertTimecode = 8;
constexpr TRVStatus kStatusUnsupportedInsert = 22;
const mxf::UL kAafKlvLabel{{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0e, 0x04, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00}};

// The segments of every timeline track of every package: the segment
// itself, or the components of its sequence.
template <typename Visit>
void forEachComponent(mxf::HeaderMetadata& header, Visit visit) {
  for (MetadataSet* p : mxf::contentPackages(header))
    for (MetadataSet* t : mxf::referencedSets(*p, "PackageTracks")) {
      MetadataSet* segment = t->has("TrackSegment") ? t->getRef("TrackSegment") : nullptr;
      if (segment == nullptr) continue;
      if (!segment->isA("Sequence")) {
        visit(*segment, true);
        continue;
      }
      // Stays true up to and including the first time code of the sequence: SourceClip, Timecode,
      // Timecode are visited with true, true, false.
      bool first = true;
      for (MetadataSet* c : mxf::referencedSets(*segment, "ComponentObjects")) {
        visit(*c, first);
        first = first && !c->isA("Timecode");
      }
    }
}

// Frames between the tape's start and the file's first frame: the first
// source clip that starts later than 0. The clip reader adds it to the
// tape's start time code, so the tape gets the new start less it.
int64_t startOffset(mxf::HeaderMetadata& header) {
  int64_t offset = 0;
  forEachComponent(header, [&](MetadataSet& c, bool) {
    // An offset of 0 keeps the search going, so start positions 0, 0, 250 give 250. Without such a
    // clip the result is 0 and the start is used as it is.
    if (offset == 0 && c.isA("SourceClip") && c.has("StartPosition")) offset = c.getInt("StartPosition");
  });
  return offset;
}

std::vector<fs::path> listed(const fs::path& folder, const wchar_t* extension) {
  std::vector<fs::path> out;
  for (const std::wstring& f : trv::listFilesWithExtension(fromUtf8(folder.string()), extension)) out.emplace_back(toUtf8(f));
  return out;
}

}  // namespace

OpAtomRestriper::OpAtomRestriper() : ChainFilter({.missingRecord = kStatusWrongPointer}) {}

OpAtomRestriper::~OpAtomRestriper() { trv::safeRelease(&logger_); }

void OpAtomRestriper::setPath(const wchar_t* path) { path_ = fs::path(pathToUtf8(path)); }

void OpAtomRestriper::log(const std::string& text) {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, "OpAtomRestriper::process", 0);
}

void OpAtomRestriper::takeProperty(const TRVProperty& r) {
  switch (r.id()) {
    case kPropInsertType: disabled_ = (r.read<uint8_t>(4) & kInsertTimecode) == 0; break;
    // The job's drop flag; a restriper value sent after it overrides it.
    case kPropTimecode: dropFlag_ = r.get<trv::prop::Timecode>().dropFlag != 0 ? 1 : 0; break;
    // Read as an unsigned byte, so it cannot bring back -1: once a flag has arrived, the files no
    // longer keep their own.
    case kPropRestriperValue: dropFlag_ = r.read<uint8_t>(4); break;
    case kPropLogger: trv::holdReference(logger_, r.read<TRVLogger*>(4)); break;
    default: break;
  }
}

TRVStatus OpAtomRestriper::process(TRVSample* sample) {
  if (sample == nullptr) return kStatusWrongPointer;
  if (disabled_ || !pending_) return kStatusOk;
  // Cleared before the attempt, so a failure is reported once and later samples answer kStatusOk
  // without another try. A disabled restriper leaves it set and can still be enabled by a later
  // insert type.
  pending_ = false;
  try {
    return restripe(sample->getTimecode());
  } catch (const std::exception& e) {
    log("the clip was not restriped: " + std::string(e.what()));
    return kStatusUnsupportedFile;
  }
}

TRVStatus OpAtomRestriper::restripe(uint32_t start) {
  std::vector<fs::path> files;
  std::error_code error;
  if (fs::is_directory(path_, error)) {
    files = listed(path_, L".mxf");
    if (!holdOneClip(files)) {
      log("the folder " + path_.string() + " holds more than one clip");
      return kStatusUnsupportedInsert;
    }
    for (const fs::path& a : listed(path_, L".aaf")) files.push_back(a);
  } else {
    fs::path aaf;
    resolveOpAtomClip(path_, files, aaf);
    if (!aaf.empty()) files.push_back(aaf);
  }
  if (files.empty()) {
    log("no clip at " + path_.string());
    return kStatusUnsupportedFile;
  }
  // Every header is changed and measured before any file is written.
  std::vector<std::unique_ptr<mxf::InPlaceHeader>> headers;
  for (const fs::path& f : files) {
    std::unique_ptr<mxf::InPlaceHeader> h;
    try {
      h = std::make_unique<mxf::InPlaceHeader>(f);
    } catch (const mxf::Error& e) {
      log("cannot restripe " + f.string() + ": " + e.what());
      return kStatusUnsupportedFile;
    }
    const mxf::UL& op = h->partition().pack.operationalPattern;
    if (!mxf::isOpAtom(op) && op != kAafKlvLabel) continue;  // only clip files are touched
    // A file's offset far past 32 bits (only a damaged file has one) leaves
    // the tape at the ends of its range rather than overflowing.
    int64_t first = 0;
    const int64_t offset = startOffset(h->metadata());
    if (__builtin_sub_overflow(static_cast<int64_t>(start), offset, &first)) first = offset < 0 ? INT64_MAX : 0;
    forEachComponent(h->metadata(), [&](MetadataSet& c, bool firstOfSequence) {
      if (!c.isA("Timecode") || !firstOfSequence) return;
      c.setInt("StartTimecode", first < 0 ? 0 : first);
      if (dropFlag_ >= 0) c.setBool("DropFrame", dropFlag_ != 0);
    });
    if (h->partition().pack.headerByteCount == 0 || !h->fits()) {
      log("the header metadata of " + f.string() + " does not fit its place");
      return kStatusNotEnoughSpace;
    }
    headers.push_back(std::move(h));
  }
  // A file that cannot be written puts back the files written before it:
  // the clip keeps one start throughout.
  const auto putBackBefore = [&](size_t failed) {
    for (size_t k = failed; k-- > 0;)
      if (!headers[k]->putBack()) log("cannot put back the header metadata of " + headers[k]->file().path().string());
  };
  for (size_t i = 0; i < headers.size(); ++i) {
    try {
      if (!headers[i]->write()) {
        putBackBefore(i);
        return kStatusNotEnoughSpace;
      }
    } catch (const mxf::Error& e) {
      log("cannot write the header metadata of " + headers[i]->file().path().string() + ": " + e.what());
      putBackBefore(i);
      return kStatusWriteError;
    }
  }
  return kStatusOk;
}

}  // namespace vorlan::opatom
