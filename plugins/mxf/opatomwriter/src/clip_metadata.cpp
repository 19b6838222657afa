#include "clip_metadata.h"

#include <cstdio>
#include <deque>

#include "essence_types.h"
#include "track_formats.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/avid.h"
#include "vorlan/mxf/avid_dictionaries.h"
#include "vorlan/mxf/header_metadata.h"

namespace vorlan::opatom {
namespace {

using mxf::HeaderMetadata;
using mxf::MetadataSet;
using mxf::UL;

constexpr uint32_t kBodySid = 1;
constexpr uint32_t kIndexSid = 2;
constexpr uint32_t kTimecodeTrackId = 1001;
constexpr mxf::Rational kSoundRate{48000, 1};

// The writer's two Identifications: company, product, version text,
// product id and versions.
struct IdentificationRow {
  const char16_t* product;
  const char16_t* version;
  UL productUid;
  mxf::ProductVersion productVersion, toolkitVersion;
  bool writesProductVersion;
};
const IdentificationRow kIdentifications[] = {
    {u"Marloway mxf lib", u"2.0.0",
     {{0x3a, 0x4f, 0x1c, 0x62, 0x8d, 0x05, 0x4e, 0x27, 0xb1, 0x9e, 0x73, 0x0c, 0x55, 0xd2, 0x60, 0x81}},
     {}, {1, 1, 0, 0, 1}, false},
    {u"RAZ Ezazuv", u"1.0.0.0",
     {{0x7c, 0x21, 0x95, 0x0e, 0x43, 0xb8, 0x4a, 0x6d, 0x8f, 0x12, 0x2e, 0xa7, 0x6b, 0x39, 0xd4, 0x50}},
     {0, 0, 1, 0, 2}, {1, 1, 6, 7740, 0}, true},
};

std::u16string u16(const std::string& s) { return toUtf16(s); }

// Sets made with a chosen instance id.
class Builder {
 public:
  explicit Builder(HeaderMetadata& h) : h_(h) {
    h_.setIdSource([this] {
      if (pending_.empty()) return mxf::randomUuid();
      const mxf::Uuid id = pending_.front();
      pending_.pop_front();
      return id;
    });
  }
  MetadataSet& create(const char* set) { return h_.create(set); }
  MetadataSet& create(const char* set, const mxf::Uuid& id) {
    pending_.push_back(id);
    return h_.create(set);
  }
  HeaderMetadata& header() { return h_; }

 private:
  HeaderMetadata& h_;
  std::deque<mxf::Uuid> pending_;
};

int32_t rounded(const mxf::Rational& r) { return roundedRate(r.numerator, r.denominator); }

// 120 hours of frames, as the tape tracks hold.
int64_t tapeDuration(const mxf::Rational& rate) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(rounded(rate))) * 432000u);
}

const UL& dataDefinition(const TrackParams& p) {
  return p.kind == TrackKind::Pcm ? mxf::kAvidSoundDataDefinition : mxf::kAvidPictureDataDefinition;
}

mxf::Rational essenceRate(const ClipPlan& clip, const TrackParams& p) {
  return p.kind == TrackKind::Pcm ? kSoundRate : clip.editRate;
}

uint32_t trackNumberOf(const TrackParams& p) {
  const UL key = trackFormat(p).elementKey;
  return (uint32_t{key[12]} << 24) | (uint32_t{key[13]} << 16) | (uint32_t{key[14]} << 8) | key[15];
}

void dates(MetadataSet& package, const mxf::Timestamp& t) {
  package.setTimestamp("CreationTime", t);
  package.setTimestamp("PackageLastModified", t);
}

// A timeline track holding a sequence of one source clip.
struct TrackSets {
  MetadataSet* track;
  MetadataSet* sequence;
  MetadataSet* clip;
};
struct TrackSpec {
  uint32_t trackId, trackNumber;
  mxf::Rational rate;
  const UL* definition;
  int64_t length;
  mxf::Umid source;
  uint32_t sourceTrack;
  const mxf::Uuid* ids;  // track, sequence, clip; nullptr: new ids
};

TrackSets sourceClipTrack(Builder& b, MetadataSet& package, const TrackSpec& s) {
  auto make = [&](const char* set, int i) -> MetadataSet& { return s.ids ? b.create(set, s.ids[i]) : b.create(set); };
  MetadataSet& track = make("TimelineTrack", 0);
  track.setUInt("TrackID", s.trackId);
  track.setUInt("EssenceTrackNumber", s.trackNumber);
  track.setRational("EditRate", s.rate);
  track.setInt("Origin", 0);
  MetadataSet& sequence = make("Sequence", 1);
  sequence.setUL("ComponentDataDefinition", *s.definition);
  sequence.setInt("ComponentLength", s.length);
  track.setRef("TrackSegment", sequence);
  MetadataSet& clip = make("SourceClip", 2);
  clip.setUL("ComponentDataDefinition", *s.definition);
  clip.setInt("ComponentLength", s.length);
  clip.setInt("StartPosition", 0);
  clip.setUmid("SourcePackageID", s.source);
  clip.setUInt("SourceTrackID", s.sourceTrack);
  sequence.appendRef("ComponentObjects", clip);
  package.appendRef("PackageTracks", track);
  return {&track, &sequence, &clip};
}

// Two zero-length fillers behind the source clip, as the companion holds.
void appendFillers(Builder& b, MetadataSet& sequence, const UL& definition) {
  for (int i = 0; i < 2; ++i) {
    MetadataSet& filler = b.create("Filler");
    filler.setUL("ComponentDataDefinition", definition);
    filler.setInt("ComponentLength", 0);
    sequence.appendRef("ComponentObjects", filler);
  }
}

const mxf::Uuid* materialIds(const ClipTrack& t) { return &t.ids.materialTrack; }
const mxf::Uuid* tapeIds(const ClipTrack& t) { return &t.ids.tapeTrack; }

int64_t materialLength(const ClipTrack& t) { return static_cast<int64_t>(t.progress.framesWritten); }

TrackSpec materialSpec(const ClipPlan& clip, const ClipTrack& t) {
  return {static_cast<uint32_t>(t.params.clipTrackIndex), static_cast<uint32_t>(t.params.kindIndex),
          essenceRate(clip, t.params), &dataDefinition(t.params), materialLength(t),
          t.filePackageUid, static_cast<uint32_t>(t.params.clipTrackIndex), materialIds(t)};
}

TrackSpec tapeSpec(const ClipPlan& clip, const ClipTrack& t) {
  return {static_cast<uint32_t>(t.params.clipTrackIndex), static_cast<uint32_t>(t.params.kindIndex),
          clip.editRate, &dataDefinition(t.params), tapeDuration(clip.editRate),
          mxf::Umid{}, static_cast<uint32_t>(t.params.clipTrackIndex), tapeIds(t)};
}

TrackSpec fileSpec(const ClipPlan& clip, const ClipTrack& t) {
  return {static_cast<uint32_t>(t.params.clipTrackIndex), trackNumberOf(t.params), essenceRate(clip, t.params),
          &dataDefinition(t.params), materialLength(t), clip.tapePackageUid,
          static_cast<uint32_t>(t.params.clipTrackIndex), nullptr};
}

MetadataSet& preface(Builder& b, const ClipPlan& clip, const UL& op, const std::vector<UL>& containers) {
  MetadataSet& p = b.create("Preface");
  p.setTimestamp("FileLastModified", clip.created);
  p.setUL("OperationalPattern", op);
  p.setInt("ByteOrder", 0x4949);
  p.setUInt("ObjectModelVersion", 1);
  p.setRational("ProjectEditRate", clip.editRate);
  p.setUInt("FormatVersion", 0x0101);
  const mxf::Uuid generation = mxf::randomUuid();
  for (const IdentificationRow& row : kIdentifications) {
    MetadataSet& id = b.create("Identification");
    id.setUuid("GenerationID", generation);
    id.setString("ApplicationSupplierName", u"Marloway");
    id.setString("ApplicationName", row.product);
    id.setString("ApplicationVersionString", row.version);
    id.setUL("ApplicationProductID", row.productUid);
    if (row.writesProductVersion) id.setProductVersion("ApplicationVersion", row.productVersion);
    id.setProductVersion("ToolkitVersion", row.toolkitVersion);
    id.setString("ApplicationPlatform", u"libMXF (Linux)");
    id.setTimestamp("FileModificationDate", clip.created);
    p.appendRef("IdentificationList", id);
  }
  p.setULArray("EssenceContainers", containers);
  // A required item of every MXF Preface, empty when no scheme is used.
  p.setULArray("DescriptiveSchemes", {});
  return p;
}

MetadataSet& materialPackage(Builder& b, const ClipPlan& clip) {
  MetadataSet& m = b.create("MaterialPackage");
  m.setString("PackageName", u16(clip.clipName));
  m.setUmid("PackageID", clip.materialPackageUid);
  dates(m, clip.created);
  m.appendRef("PackageUserComments", mxf::addTaggedValue(b.header(), u"TapeID", mxf::avidIndirectString(u16(clip.tapeName))));
  return m;
}

MetadataSet& tapePackage(Builder& b, const ClipPlan& clip) {
  MetadataSet& tape = b.create("SourcePackage");
  tape.setString("PackageName", u16(clip.tapeName));
  tape.setUmid("PackageID", clip.tapePackageUid);
  dates(tape, clip.created);
  MetadataSet& descriptor = b.create("TapeDescriptor");
  descriptor.setUInt("VideoSignal", 1);
  tape.setRef("EssenceDescription", descriptor);
  return tape;
}

TrackSets timecodeTrack(Builder& b, const ClipPlan& clip, MetadataSet& tape) {
  MetadataSet& track = b.create("TimelineTrack");
  track.setUInt("TrackID", kTimecodeTrackId);
  track.setUInt("EssenceTrackNumber", 1);
  track.setRational("EditRate", clip.editRate);
  track.setInt("Origin", 0);
  const int64_t length = tapeDuration(clip.editRate);
  MetadataSet& sequence = b.create("Sequence");
  sequence.setUL("ComponentDataDefinition", mxf::kAvidTimecodeDataDefinition);
  sequence.setInt("ComponentLength", length);
  track.setRef("TrackSegment", sequence);
  MetadataSet& tc = b.create("Timecode");
  tc.setUL("ComponentDataDefinition", mxf::kAvidTimecodeDataDefinition);
  tc.setInt("ComponentLength", length);
  tc.setUInt("FramesPerSecond", static_cast<uint16_t>(rounded(clip.editRate)));
  tc.setBool("DropFrame", clip.start.dropFrame != 0);
  tc.setInt("StartTimecode", startTimecodeFrames(clip.start, rounded(clip.editRate)));
  sequence.appendRef("ComponentObjects", tc);
  tape.appendRef("PackageTracks", track);
  return {&track, &sequence, &tc};
}

MetadataSet& descriptorFor(Builder& b, const ClipTrack& t) {
  MetadataSet& d = createDescriptor(b.header(), t.params);
  completeDescriptor(d, t.params, t.progress);
  MetadataSet& locator = b.create("NetworkLocator");
  locator.setString("URL", u16(fileUrl(t.params.file.string())));
  d.appendRef("Locators", locator);
  return d;
}

MetadataSet& contentStorage(Builder& b, MetadataSet& p) {
  MetadataSet& storage = b.create("ContentStorage");
  p.setRef("ContentStorageObject", storage);
  return storage;
}

// The meta-dictionary is the same in every header but for its instance
// ids: it is built once (with ids of its own, which no file carries) and
// each header takes a copy with fresh ids, as a build of its own would
// give it.
const HeaderMetadata& metaDictionary() {
  static const std::unique_ptr<const HeaderMetadata> built = [] {
    auto h = std::make_unique<HeaderMetadata>(avidModel());
    h->setIdSource([next = uint32_t{0}]() mutable {
      mxf::Uuid id{};
      ++next;
      for (size_t k = 0; k < 4; ++k) id[12 + k] = static_cast<uint8_t>(next >> (8 * (3 - k)));
      return id;
    });
    mxf::buildAvidMetaDictionary(*h);
    return std::unique_ptr<const HeaderMetadata>(std::move(h));
  }();
  return *built;
}

}  // namespace

const mxf::UL kCompanionOperationalPattern{
    {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0e, 0x04, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00}};

mxf::UL opAtomLabel(size_t tracksInClip) {
  return {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x02, 0x0d, 0x01, 0x02, 0x01, 0x10,
           static_cast<uint8_t>(tracksInClip == 1 ? 0x00 : 0x02), 0x00, 0x00}};
}

const mxf::DataModel& avidModel() {
  static const mxf::DataModel* model = [] {
    auto* m = new mxf::DataModel();
    mxf::registerAvidExtensions(*m);
    return m;
  }();
  return *model;
}

int64_t startTimecodeFrames(const StartTimecode& s, int32_t r) {
  const int32_t d = s.dropFrame == 0 ? 0 : r == 60 ? 4 : 2;
  const int32_t perMinute = r * 60 - d;
  const int32_t perTenMinutes = 10 * perMinute + d;
  return static_cast<int32_t>(static_cast<uint32_t>((s.minutes / 10 + 6 * s.hours) * perTenMinutes + r * s.seconds +
                                                    (s.minutes % 10) * perMinute + s.frames));
}

std::string fileUrl(const std::string& path) {
  std::string out = "file:///";
  size_t i = path.find_first_not_of("/\\");
  if (i == std::string::npos) i = 0;
  for (; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == ' ' || c == '%' || c == '#' || c == '?' || c < 0x20 || c == 0x7f) {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::unique_ptr<HeaderMetadata> buildTrackHeader(const ClipPlan& clip, size_t self) {
  auto header = std::make_unique<HeaderMetadata>(avidModel());
  Builder b(*header);
  header->appendCopies(metaDictionary());
  const ClipTrack& own = clip.tracks.at(self);
  MetadataSet& p = preface(b, clip, clip.operationalPattern, {trackFormat(own.params).containerLabel});
  MetadataSet& storage = contentStorage(b, p);

  MetadataSet& material = materialPackage(b, clip);
  MetadataSet& created = mxf::addAttributeList(*header, u"_AAF_CREATE_DATE");
  const mxf::Timestamp& t = clip.created;
  const std::pair<const char16_t*, int32_t> parts[] = {
      {u"_DATE_YEAR", t.year},   {u"_DATE_MONTH", t.month},   {u"_DATE_DAY", t.day},    {u"_TIME_HOUR", t.hour},
      {u"_TIME_MINUTE", t.minute}, {u"_TIME_SECOND", t.second}, {u"_TIME_FRACTION", 0}};
  for (const auto& [name, value] : parts) mxf::appendAttribute(created, name, value);
  material.appendRef("MobAttributeList", created);
  sourceClipTrack(b, material, materialSpec(clip, own));
  for (size_t i = 0; i < clip.tracks.size(); ++i)
    if (i != self) sourceClipTrack(b, material, materialSpec(clip, clip.tracks[i]));
  storage.appendRef("Packages", material);

  MetadataSet& file = b.create("SourcePackage");
  file.setUmid("PackageID", own.filePackageUid);
  dates(file, clip.created);
  sourceClipTrack(b, file, fileSpec(clip, own));
  file.setRef("EssenceDescription", descriptorFor(b, own));
  storage.appendRef("Packages", file);

  MetadataSet& tape = tapePackage(b, clip);
  sourceClipTrack(b, tape, tapeSpec(clip, own));
  timecodeTrack(b, clip, tape);
  for (size_t i = 0; i < clip.tracks.size(); ++i)
    if (i != self) sourceClipTrack(b, tape, tapeSpec(clip, clip.tracks[i]));
  storage.appendRef("Packages", tape);

  MetadataSet& data = b.create("EssenceData");
  data.setUmid("LinkedPackageID", own.filePackageUid);
  data.setUInt("EssenceStreamID", kBodySid);
  data.setUInt("IndexStreamID", kIndexSid);
  storage.appendRef("EssenceDataObjects", data);
  mxf::attachAvidDictionary(*header, p);
  return header;
}

std::unique_ptr<HeaderMetadata> buildCompanionHeader(const ClipPlan& clip) {
  auto header = std::make_unique<HeaderMetadata>(avidModel());
  Builder b(*header);
  header->appendCopies(metaDictionary());
  MetadataSet& p = preface(b, clip, kCompanionOperationalPattern, {});
  MetadataSet& storage = contentStorage(b, p);
  const ClipTrack& first = clip.tracks.at(0);
  const mxf::Rational rate = essenceRate(clip, first.params);
  const int64_t duration = materialLength(first);

  MetadataSet& material = materialPackage(b, clip);
  MetadataSet& exported = mxf::addAttributeList(*header, u"_EXPORT");
  mxf::appendAttribute(exported, u"Duration", static_cast<int32_t>(duration));
  material.appendRef("MobAttributeList", exported);
  storage.appendRef("Packages", material);
  MetadataSet& tape = tapePackage(b, clip);
  storage.appendRef("Packages", tape);

  for (const ClipTrack& t : clip.tracks) {
    TrackSpec m = materialSpec(clip, t);
    m.rate = rate;
    m.length = duration;
    m.ids = nullptr;
    const TrackSets mt = sourceClipTrack(b, material, m);
    appendFillers(b, *mt.sequence, dataDefinition(t.params));

    MetadataSet& file = b.create("SourcePackage");
      file.setUmid("PackageID", t.filePackageUid);
    dates(file, clip.created);
    TrackSpec f = fileSpec(clip, t);
    f.trackNumber = m.trackNumber;
    f.rate = rate;
    f.length = duration;
    const TrackSets ft = sourceClipTrack(b, file, f);
    appendFillers(b, *ft.sequence, dataDefinition(t.params));
    file.setRef("EssenceDescription", descriptorFor(b, t));
    storage.appendRef("Packages", file);

    TrackSpec tt = tapeSpec(clip, t);
    tt.length = duration;
    tt.ids = nullptr;
    const TrackSets tapeTrack = sourceClipTrack(b, tape, tt);
    appendFillers(b, *tapeTrack.sequence, dataDefinition(t.params));
  }
  timecodeTrack(b, clip, tape);
  mxf::attachAvidDictionary(*header, p);
  return header;
}

}  // namespace vorlan::opatom
