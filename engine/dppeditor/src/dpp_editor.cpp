#include "vorlan/dppeditor/dpp_editor.h"

#include <functional>
#include <unordered_set>

#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/dm_frameworks.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/header_navigation.h"

namespace vorlan::dppedit {

namespace {

using mxf::MetadataSet;
using mxf::UL;

// The picture coding whose heights the commit sets to 540, the height of one
// field of a 1080-line picture.
const UL kFieldHeightCoding{{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x01, 0x32, 0x31, 0x02}};
constexpr uint32_t kDppTrackId = 3101, kSegmentationTrackId = 3102;

const UL& dmDefinition() { return mxf::label("DescriptiveMetadataTrack"); }

MetadataSet* sequenceOf(const MetadataSet& track) {
  MetadataSet* s = track.has("TrackSegment") ? track.getRef("TrackSegment") : nullptr;
  return s != nullptr && s->isA("Sequence") ? s : nullptr;
}

MetadataSet* frameworkOf(const MetadataSet& segment) {
  return segment.has("DescriptiveFrameworkObject") ? segment.getRef("DescriptiveFrameworkObject") : nullptr;
}

mxf::ValueType typeOf(const MetadataSet& set, const char* item) {
  const mxf::ItemDef* def = set.def() ? set.owner().model().findItem(*set.def(), item) : nullptr;
  if (def == nullptr) throw mxf::Error(std::string("no item ") + item);
  return def->type;
}

}  // namespace

DppEditor::DppEditor(TRVFilter* sink, uint32_t startOffset, uint32_t duration, const std::filesystem::path& path)
    : startOffset_(startOffset), duration_(duration) {
  try {
    header_ = std::make_unique<mxf::InPlaceHeader>(path);
  } catch (const mxf::Error&) {
    // Without header metadata every setter does nothing; the file must still
    // open for update.
    mxf::File probe(path, mxf::File::Mode::Update);
    trv::holdReference(sink_, sink);
    return;
  }
  try {
    findFrameworks();
  } catch (const mxf::Error&) {
  }
  if (as11_ != nullptr && dpp_ == nullptr && materialPackage_ != nullptr) addDppFramework();
  // Taken last: an editor that fails to be made holds no reference to it.
  trv::holdReference(sink_, sink);
}

DppEditor::~DppEditor() {
  header_.reset();
  trv::safeRelease(&sink_);
}

void DppEditor::findFrameworks() {
  mxf::HeaderMetadata& header = header_->metadata();
  const std::vector<MetadataSet*> packages = mxf::contentPackages(header);
  for (MetadataSet* p : packages)
    if (p->isA("MaterialPackage")) {
      materialPackage_ = p;
      break;
    }
  if (materialPackage_ != nullptr) {
    // The segmentation is one track's: the first timeline track that holds
    // DM segments. Another such track (a second scheme's) is left as it is,
    // so that a rebuild does not take its sets from under it. A timeline
    // track of descriptive fillers only is a segmentation whose segments
    // were all taken out: it is the track new segments go on, when no track
    // holds segments, so that its fillers are not removed from under its
    // sequence and no second segmentation track is made.
    struct Walked {
      MetadataSet* track = nullptr;
      std::vector<MetadataSet*> sets;  // the sequence first
      std::map<uint32_t, Segment> segments;
    };
    Walked withSegments, fillersOnly;
    for (MetadataSet* track : mxf::referencedSets(*materialPackage_, "PackageTracks")) {
      MetadataSet* sequence = sequenceOf(*track);
      if (sequence == nullptr) continue;
      if (track->isA("StaticTrack")) {
        for (MetadataSet* c : mxf::referencedSets(*sequence, "ComponentObjects")) {
          MetadataSet* fw = c->isA("DescriptiveMarker") ? frameworkOf(*c) : nullptr;
          if (fw != nullptr && fw->isA(mxf::kAs11CoreFramework)) as11_ = fw;
          else if (fw != nullptr && fw->isA(mxf::kDppFramework)) dpp_ = fw;
        }
        continue;
      }
      if (!track->isA("TimelineTrack") || withSegments.track != nullptr) continue;
      Walked walked{track, {sequence}, {}};
      bool hasSegments = false, hasFillers = false;
      uint32_t counter = 0;
      uint64_t running = 0;
      for (MetadataSet* c : mxf::referencedSets(*sequence, "ComponentObjects")) {
        const uint64_t length = c->has("ComponentLength") ? uint64_t(c->getInt("ComponentLength")) : 0;
        if (c->isA("DescriptiveMarker")) {
          hasSegments = true;
          walked.sets.push_back(c);
          MetadataSet* fw = frameworkOf(*c);
          if (fw != nullptr) walked.sets.push_back(fw);
          Segment s;
          s.start = uint32_t(running + startOffset_);
          s.duration = uint32_t(length);
          s.partNumber = fw && fw->has("AS11PartNumber") ? uint16_t(fw->getUInt("AS11PartNumber")) : 0;
          walked.segments.emplace(counter, s);
          running += length;
          ++counter;
        } else if (c->has("ComponentDataDefinition") && c->getUL("ComponentDataDefinition") == dmDefinition() &&
                   c->has("ComponentLength")) {
          hasFillers = true;
          walked.sets.push_back(c);
          running += length;
        }
      }
      if (hasSegments) withSegments = std::move(walked);
      else if (hasFillers && fillersOnly.track == nullptr) fillersOnly = std::move(walked);
    }
    Walked& chosen = withSegments.track != nullptr ? withSegments : fillersOnly;
    if (chosen.track != nullptr) {
      segmentationTrack_ = chosen.track;
      oldSegmentation_ = std::move(chosen.sets);
      fileSegments_ = std::move(chosen.segments);
    }
  }
  for (MetadataSet* p : packages) {
    MetadataSet* d = p->isA("SourcePackage") && p->has("EssenceDescription") ? p->getRef("EssenceDescription")
                                                                               : nullptr;
    if (d == nullptr) continue;
    std::vector<MetadataSet*> candidates = {d};
    if (d->isA("MultipleDescriptor")) candidates = mxf::referencedSets(*d, "FileDescriptors");
    for (MetadataSet* c : candidates)
      if (c->isA("PictureDescriptor")) {
        picture_ = c;
        return;
      }
  }
}

void DppEditor::addDppFramework() {
  mxf::HeaderMetadata& header = header_->metadata();
  if (MetadataSet* preface = header.preface()) {
    std::vector<UL> schemes = preface->has("DescriptiveSchemes") ? preface->getULArray("DescriptiveSchemes")
                                                                  : std::vector<UL>{};
    schemes.push_back(mxf::kDppScheme);
    preface->setULArray("DescriptiveSchemes", schemes);
  }
  MetadataSet& track = header.create("StaticTrack");
  track.setString("TrackName", u"Marloway DPP");
  track.setUInt("TrackID", kDppTrackId);
  track.setUInt("EssenceTrackNumber", 0);
  materialPackage_->appendRef("PackageTracks", track);
  MetadataSet& sequence = header.create("Sequence");
  sequence.setUL("ComponentDataDefinition", dmDefinition());
  track.setRef("TrackSegment", sequence);
  MetadataSet& segment = header.create("DescriptiveMarker");
  segment.setUL("ComponentDataDefinition", dmDefinition());
  sequence.appendRef("ComponentObjects", segment);
  MetadataSet& fw = header.create(mxf::kDppFramework);
  segment.setRef("DescriptiveFrameworkObject", fw);
  dpp_ = &fw;
}

void DppEditor::text_(MetadataSet* fw, const char* item, const wchar_t* text) {
  guard([&] {
    if (fw == nullptr || text == nullptr) return;
    const std::u16string value = toUtf16(std::wstring_view(text));
    if (mxf::frameworkText(*fw, item) == value) return;
    modified_ = true;
    fw->setString(item, value);
  });
}

void DppEditor::number(MetadataSet* fw, const char* item, int64_t value) {
  guard([&] {
    if (fw == nullptr) return;
    const mxf::ValueType type = typeOf(*fw, item);
    const int64_t current = mxf::frameworkNumber(*fw, item);
    switch (type) {
      case mxf::ValueType::Boolean:
        if (current == (value != 0 ? 1 : 0)) return;
        modified_ = true;
        fw->setBool(item, value != 0);
        return;
      case mxf::ValueType::UInt16:
        if (current == (value & 0xFFFF)) return;
        modified_ = true;
        fw->setUInt(item, uint64_t(value) & 0xFFFF);
        return;
      default:  // UInt8
        if (current == value) return;
        modified_ = true;
        fw->setUInt(item, uint64_t(value) & 0xFF);
        return;
    }
  });
}

void DppEditor::shimVersion(int32_t value, bool major) {
  guard([&] {
    if (as11_ == nullptr) return;
    const uint32_t current = uint32_t(mxf::frameworkNumber(*as11_, "AS11ShimVersion"));
    const uint32_t high = current >> 8 & 0xFF, low = current & 0xFF;
    if ((major ? high : low) == uint32_t(value)) return;
    modified_ = true;
    const uint32_t next = major ? uint32_t(value) * 256 + low : high * 256 + uint32_t(value);
    as11_->setUInt("AS11ShimVersion", next & 0xFFFF);
  });
}

// The three setters below always set their item; a value that differs from
// the file's is an edit of its own, which the commit writes.
void DppEditor::setTotalNumberOfParts(int32_t value) {
  guard([&] {
    if (dpp_ == nullptr) return;
    const uint32_t parts = uint32_t(value) & 0xFFFF;
    if (mxf::frameworkNumber(*dpp_, "DPPTotalNumberOfParts") != int64_t(parts)) modified_ = true;
    dpp_->setUInt("DPPTotalNumberOfParts", parts);
  });
}

void DppEditor::setTotalProgrammeDuration(int64_t frames) {
  guard([&] {
    if (dpp_ == nullptr) return;
    if (mxf::frameworkNumber(*dpp_, "DPPTotalProgrammeDuration") != frames) modified_ = true;
    dpp_->setInt("DPPTotalProgrammeDuration", frames);
  });
}

void DppEditor::setPictureRatio(int32_t value) {
  guard([&] {
    if (dpp_ == nullptr) return;
    const mxf::Rational wanted{int32_t(uint32_t(value) >> 16), int32_t(value & 0xFFFF)};
    const mxf::Rational current = mxf::frameworkRational(*dpp_, "DPPPictureRatio");
    if (current.numerator == wanted.numerator && current.denominator == wanted.denominator) return;
    modified_ = true;
    dpp_->setRational("DPPPictureRatio", wanted);
  });
}

void DppEditor::position(const char* item, uint32_t frames) {
  guard([&] {
    if (dpp_ == nullptr) return;
    // The item counts frames from the file's first one: a position before
    // it has no such count (taken on 32 bits it would become one of some
    // 47 000 hours), so the whole edit is refused instead.
    if (frames < startOffset_) {
      failed_ = kStatusWrongData;
      return;
    }
    if (mxf::frameworkNumber(*dpp_, item) + int64_t(startOffset_) == int64_t(frames)) return;
    modified_ = true;
    dpp_->setInt(item, int64_t(frames) - int64_t(startOffset_));
  });
}

void DppEditor::setSignLanguage(int32_t value) {
  guard([&] {
    if (dpp_ == nullptr) return;
    if (value == -1) {
      if (dpp_->has("DPPSignLanguage")) {
        modified_ = true;
        dpp_->remove("DPPSignLanguage");
      }
      return;
    }
    number(dpp_, "DPPSignLanguage", value);
  });
}

void DppEditor::completion(int part, int32_t value) {
  guard([&] {
    if (dpp_ == nullptr) return;
    mxf::Timestamp t = mxf::frameworkTimestamp(*dpp_, "DPPCompletionDate");
    uint8_t* bytes[] = {nullptr, &t.month, &t.day, &t.hour, &t.minute, &t.second, &t.quarterMilliseconds};
    if (part == 0) {
      if (t.year == int16_t(value)) return;
      t.year = int16_t(value);
    } else {
      if (*bytes[part] == uint8_t(value)) return;
      *bytes[part] = uint8_t(value);
    }
    modified_ = true;
    dpp_->setTimestamp("DPPCompletionDate", t);
  });
}

void DppEditor::setTextlessElementsExistPresent(int32_t value) {
  guard([&] {
    if (dpp_ == nullptr) return;
    if (mxf::frameworkNumber(*dpp_, "DPPTextlessElementsExist") != (value != 0 ? 1 : 0)) modified_ = true;
    dpp_->setBool("DPPTextlessElementsExist", value != 0);
  });
}

void DppEditor::segment(int32_t index, int field, uint32_t value) {
  const uint32_t at = uint32_t(index);
  const auto it = fileSegments_.find(at);
  bool differs = it == fileSegments_.end();
  if (!differs) {
    const Segment& s = it->second;
    differs = field == 0 ? s.partNumber != uint16_t(value) : field == 1 ? s.start != value : s.duration != value;
  }
  if (differs) segmentationChanged_ = modified_ = true;
  Segment& p = pendingSegments_[at];
  if (field == 0) p.partNumber = uint16_t(value);
  else if (field == 1) p.start = value;
  else p.duration = value;
}

void DppEditor::setAFD(int32_t value) {
  guard([&] {
    if (picture_ == nullptr) return;
    // Code 0 is how a file without an active format description reads back
    // (the DPP info answers 0 then), so it adds no item to such a file.
    if (value == 0 && !picture_->has("ActiveFormatDescriptor")) return;
    modified_ = true;
    picture_->setUInt("ActiveFormatDescriptor", (uint32_t(value) << 3) + 4 & 0xFF);
  });
}

void DppEditor::removeDependentItems() {
  auto drop = [](MetadataSet* fw, const char* flag, std::initializer_list<const char*> items) {
    if (fw == nullptr || mxf::frameworkNumber(*fw, flag) != 0) return;
    for (const char* item : items) fw->remove(item);
  };
  drop(dpp_, "DPP3D", {"DPP3DType"});
  drop(dpp_, "DPPAudioDescriptionPresent", {"DPPAudioDescriptionType"});
  drop(dpp_, "DPPOpenCaptionsPresent", {"DPPOpenCaptionsType", "DPPOpenCaptionsLanguage"});
  drop(as11_, "AS11ClosedCaptionsPresent", {"AS11ClosedCaptionsType", "AS11ClosedCaptionsLanguage"});
}

void DppEditor::rebuildSegmentation() {
  mxf::HeaderMetadata& header = header_->metadata();
  // A set the segmentation names twice (a framework two segments share) is
  // removed once.
  std::unordered_set<MetadataSet*> removed;
  for (MetadataSet* s : oldSegmentation_)
    if (removed.insert(s).second) header.remove(*s, false);
  oldSegmentation_.clear();
  if (pendingSegments_.empty() && segmentationTrack_ == nullptr) return;
  if (segmentationTrack_ == nullptr) {
    MetadataSet& track = header.create("TimelineTrack");
    track.setString("TrackName", u"AS_11_Segmentation");
    track.setUInt("TrackID", kSegmentationTrackId);
    track.setUInt("EssenceTrackNumber", 0);
    // The segments count frames of the file's own rate.
    mxf::Rational rate{25000, 1000};
    for (MetadataSet* t : mxf::referencedSets(*materialPackage_, "PackageTracks"))
      if (t->isA("TimelineTrack") && t->has("EditRate")) {
        rate = t->getRational("EditRate");
        break;
      }
    track.setRational("EditRate", rate);
    track.setInt("Origin", 0);
    materialPackage_->appendRef("PackageTracks", track);
    segmentationTrack_ = &track;
  }
  // The new sets are the old ones of the next commit's rebuild, so a later
  // commit of the same editor replaces them in turn.
  MetadataSet& sequence = header.create("Sequence");
  oldSegmentation_.push_back(&sequence);
  sequence.setUL("ComponentDataDefinition", dmDefinition());
  sequence.setInt("ComponentLength", int64_t(duration_));
  segmentationTrack_->setRef("TrackSegment", sequence);
  auto filler = [&](int64_t length) {
    MetadataSet& f = header.create("Filler");
    oldSegmentation_.push_back(&f);
    f.setUL("ComponentDataDefinition", dmDefinition());
    f.setInt("ComponentLength", length);
    sequence.appendRef("ComponentObjects", f);
  };
  const uint16_t total = partTotal_ != 0xFFFF ? partTotal_ : uint16_t(pendingSegments_.size());
  int64_t end = 0;
  for (const auto& [index, s] : pendingSegments_) {
    const int64_t at = int64_t(s.start) - int64_t(startOffset_);
    if (at > end) filler(at - end);
    MetadataSet& segment = header.create("DescriptiveMarker");
    oldSegmentation_.push_back(&segment);
    segment.setUL("ComponentDataDefinition", dmDefinition());
    segment.setInt("ComponentLength", int64_t(s.duration));
    sequence.appendRef("ComponentObjects", segment);
    MetadataSet& fw = header.create(mxf::kAs11SegmentationFramework);
    oldSegmentation_.push_back(&fw);
    fw.setUInt("AS11PartNumber", s.partNumber);
    fw.setUInt("AS11PartTotal", total);
    segment.setRef("DescriptiveFrameworkObject", fw);
    end = at + int64_t(s.duration);
  }
  if (end < int64_t(duration_)) filler(int64_t(duration_) - end);
}

// Whether the new segments can be laid on the file's timeline as given: in
// index order, none before the file's start or before the end of the one
// before it, and none past the file's end. Laid out otherwise they would
// land elsewhere than asked, and their sequence would not add up to its
// duration.
bool DppEditor::segmentsFitInOrder() const {
  int64_t end = 0;
  for (const auto& [index, s] : pendingSegments_) {
    const int64_t at = int64_t(s.start) - int64_t(startOffset_);
    if (at < end) return false;
    end = at + int64_t(s.duration);
  }
  return end <= int64_t(duration_);
}

TRVStatus DppEditor::save() {
  try {
    if (picture_ != nullptr && picture_->has("PictureCompression") &&
        picture_->getUL("PictureCompression") == kFieldHeightCoding)
      for (const char* item : {"SampledHeight", "StoredHeight", "DisplayHeight"})
        if (picture_->has(item)) picture_->setUInt(item, 540);
    removeDependentItems();
    if (pendingSegments_.size() != fileSegments_.size()) segmentationChanged_ = true;
    fileSegments_ = pendingSegments_;
    if (segmentationChanged_ && !oldSegmentation_.empty() && materialPackage_ != nullptr) {
      if (!segmentsFitInOrder()) return kStatusWrongData;
      rebuildSegmentation();
    }
    segmentationChanged_ = false;
    if (!header_->write()) return kStatusNotEnoughSpace;
    modified_ = false;
    return kStatusOk;
  } catch (const mxf::Error&) {
    return kStatusWriteError;
  }
}

void DppEditor::guard(const std::function<void()>& change) {
  try {
    change();
  } catch (const std::exception&) {
    failed_ = kStatusWrongData;
  }
}

void DppEditor::commit() {
  // A value that could not be set leaves the whole edit unwritten.
  TRVStatus status = failed_;
  if (status == kStatusOk && modified_ && header_) status = save();
  if (sink_ != nullptr) sink_->endOfStream(1, int32_t(status));
}

}  // namespace vorlan::dppedit
