#include "writer_context.h"

#include <algorithm>
#include <numeric>

#include "track_format.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/dm_frameworks.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/identifiers.h"
#include "vorlan/mxf/in_place.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/rip.h"

namespace vorlan::op1a {
namespace {

using mxf::label;
using mxf::MetadataSet;

constexpr uint32_t kHeaderReserve = 65536;
constexpr size_t kLengthSize = 4;

// The fill key this writer uses outside the content packages as well.
const mxf::UL kWriterFillKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00}};

// The system's product identity in every Identification it writes.
const mxf::UL kProductUid{{0x8f, 0x3c, 0x51, 0x7a, 0x2e, 0x94, 0x4b, 0x11, 0x9d, 0x60, 0x5a, 0x72, 0x4f, 0x0b, 0x13, 0xe8}};

std::u16string u16(std::string_view text) { return toUtf16(text); }

// Rates on a base of 1000 (25000/1000, 12500/1000) in their lowest terms.
mxf::Rational editRateOf(int32_t numerator, int32_t denominator) {
  if (denominator != 1000) return {numerator, denominator};
  const int32_t common = std::gcd(numerator, denominator);
  return common > 0 ? mxf::Rational{numerator / common, denominator / common} : mxf::Rational{numerator, denominator};
}

}  // namespace

WriterContext::WriterContext(mxf::File& file, int32_t rateNumerator, int32_t rateDenominator, bool dppMode)
    : file_(file),
      editRate_(editRateOf(rateNumerator, rateDenominator)),
      generationUid_(mxf::randomUuid()),
      created_(mxf::utcTimestamp()),
      index_(editRate_),
      packages_(dppMode ? 1 : 512, !dppMode),
      materialPackageUid_(mxf::newBasicUmid()),
      filePackageUid_(mxf::newBasicUmid()),
      dppMode_(dppMode),
      systemItem_(!dppMode),
      minorVersion_(dppMode ? 3 : 2),
      kag_(dppMode ? 1 : 512),
      containerLabel_(label("MXFGCGenericEssenceMultipleMappings")) {}

WriterContext::~WriterContext() = default;

int32_t WriterContext::elementsOfKind(TrackKind kind) const {
  int32_t n = 0;
  for (const auto& t : tracks_) n += t->kind() == kind;
  return n;
}

int64_t WriterContext::startFrames() const { return timecodeToFrames(start_, editRate_.numerator, editRate_.denominator); }

Track* WriterContext::addTrack(const TrackRequest& request) {
  const int32_t f = request.format;
  const bool sound = f >= kFormatPcmAes3 && f <= kFormatAac;
  const bool captions = f == kFormatCaptions;
  std::unique_ptr<Track> track;
  if (!sound && !captions) {
    geometry_ = {request.width, request.height, request.interlaced, request.bitDepth, request.fieldDominance};
  }
  track = makeTrack(request, *this);
  if (!track) return nullptr;
  const int32_t index = captions ? 0 : sound ? soundCount_ : pictureCount_;
  const int32_t id = sound || captions ? 3 + soundCount_ : 2 + pictureCount_;
  track->setIds(id, index, static_cast<uint32_t>(tracks_.size() + 1));
  if (sound) ++soundCount_;
  if (!sound && !captions) ++pictureCount_;
  if (f >= 1 && f <= 10) longGopPicture_ = true;
  if (f >= 11 && f <= 16) singleEssenceContainer_ = true;
  if (f == 112 || f == 113) minorVersion_ = 3;
  if ((f >= 11 && f <= 16) || (f >= 23 && f <= 41) || (f >= 81 && f <= 106)) containerLabel_ = track->essenceContainerLabel();
  if (f >= 101 && f <= 106) partitionInterval_ = 10 * nominalRate(editRate_.numerator, editRate_.denominator);
  if (request.aspectNumerator != 0 && request.aspectDenominator != 0)
    track->setAspectRatio(request.aspectNumerator, request.aspectDenominator);
  tracks_.push_back(std::move(track));
  return tracks_.back().get();
}

mxf::UL WriterContext::operationalPattern() const {
  return label(containerLabels_.size() < 2 ? "MXFOP1aSingleItemSinglePackageUniTrackStreamInternal"
                                           : "MXFOP1aSingleItemSinglePackageMultiTrackStreamInternal");
}

MetadataSet& WriterContext::timelineTrack(MetadataSet& package, std::u16string_view name, uint32_t trackId,
                                          uint32_t trackNumber, const mxf::UL& definition) {
  MetadataSet& track = header_->create("TimelineTrack");
  package.appendRef("PackageTracks", track);
  track.setString("TrackName", name);
  track.setUInt("TrackID", trackId);
  track.setUInt("EssenceTrackNumber", trackNumber);
  track.setRational("EditRate", editRate_);
  track.setInt("Origin", 0);
  MetadataSet& sequence = header_->create("Sequence");
  track.setRef("TrackSegment", sequence);
  sequence.setUL("ComponentDataDefinition", definition);
  return sequence;
}

MetadataSet& WriterContext::timecodeTrack(MetadataSet& package) {
  const mxf::UL definition = label("SMPTE12MTimecodeTrackInactiveUserBits");
  MetadataSet& sequence = timelineTrack(package, u"Timecode", 1, 0, definition);
  sequence.setInt("ComponentLength", 0);
  MetadataSet& tc = header_->create("Timecode");
  sequence.appendRef("ComponentObjects", tc);
  tc.setUL("ComponentDataDefinition", definition);
  tc.setInt("ComponentLength", 0);
  tc.setUInt("FramesPerSecond", static_cast<uint32_t>(nominalRate(editRate_.numerator, editRate_.denominator)));
  tc.setBool("DropFrame", start_.dropFlag != 0);
  tc.setInt("StartTimecode", startFrames());
  return sequence;
}

void WriterContext::createHeaderMetadata() {
  for (auto& t : tracks_) t->registerElement(*this);
  packages_.buildSystemItemTemplate(containerLabel_, editRate_);
  if (systemItem_) index_.declareSystemItem();
  index_.layout();

  auto bytesOf = [](const mxf::UL& ul) { return ul.bytes; };
  containerLabels_.clear();
  if (singleEssenceContainer_ && !tracks_.empty()) {
    containerLabels_.insert(bytesOf(tracks_.front()->essenceContainerLabel()));
  } else {
    if (tracks_.size() >= 2) containerLabels_.insert(bytesOf(label("MXFGCGenericEssenceMultipleMappings")));
    for (auto& t : tracks_) containerLabels_.insert(bytesOf(t->essenceContainerLabel()));
  }

  model_ = std::make_unique<mxf::DataModel>();
  header_ = std::make_unique<mxf::HeaderMetadata>(*model_);
  mxf::HeaderMetadata& h = *header_;
  std::vector<mxf::UL> labels;
  for (const auto& b : containerLabels_) labels.push_back(mxf::UL::fromBytes(b.data()));

  preface_ = &h.create("Preface");
  MetadataSet& p = *preface_;
  p.setTimestamp("FileLastModified", created_);
  p.setUInt("FormatVersion", 0x0100u + minorVersion_);
  p.setUL("OperationalPattern", operationalPattern());
  p.setULArray("EssenceContainers", labels);
  p.setULArray("DescriptiveSchemes", {});

  MetadataSet& id = h.create("Identification");
  p.appendRef("IdentificationList", id);
  id.setUuid("GenerationID", generationUid_);
  id.setString("ApplicationSupplierName", u"Marloway");
  id.setString("ApplicationName", u16(productText()));
  id.setString("ApplicationVersionString",
               u16(std::to_string(kProductMajor) + "." + std::to_string(kProductMinor) + ".0"));
  id.setUL("ApplicationProductID", kProductUid);
  id.setProductVersion("ApplicationVersion", {static_cast<uint16_t>(kProductMajor), static_cast<uint16_t>(kProductMinor), 0, 0, 1});
  id.setProductVersion("ToolkitVersion", {1, 1, 0, 10, 1});
  id.setTimestamp("FileModificationDate", created_);
  id.setString("ApplicationPlatform", u"libMXF (Linux)");

  MetadataSet& storage = h.create("ContentStorage");
  p.setRef("ContentStorageObject", storage);
  MetadataSet& ecd = h.create("EssenceData");
  storage.appendRef("EssenceDataObjects", ecd);
  ecd.setUmid("LinkedPackageID", filePackageUid_);
  ecd.setUInt("IndexStreamID", kIndexSid);
  ecd.setUInt("EssenceStreamID", kBodySid);

  material_ = &h.create("MaterialPackage");
  material_->setUmid("PackageID", materialPackageUid_);
  material_->setTimestamp("CreationTime", created_);
  material_->setTimestamp("PackageLastModified", created_);
  if (!materialPackageName_.empty()) material_->setString("PackageName", u16(materialPackageName_));
  storage.appendRef("Packages", *material_);
  filePackage_ = &h.create("SourcePackage");
  filePackage_->setUmid("PackageID", filePackageUid_);
  filePackage_->setTimestamp("CreationTime", created_);
  filePackage_->setTimestamp("PackageLastModified", created_);
  storage.appendRef("Packages", *filePackage_);
  p.setRef("PrimaryPackage", *filePackage_);
  timecodeTrack(*material_);
  timecodeTrack(*filePackage_);
  if (tracks_.size() >= 2) {
    MetadataSet& multiple = h.create("MultipleDescriptor");
    multiple.setRational("SampleRate", editRate_);
    // The file's one essence container where it has one (D-10 with its
    // sound): the descriptor names no label the file does not list.
    multiple.setUL("ContainerFormat",
                   labels.size() == 1 ? labels.front() : label("MXFGCGenericEssenceMultipleMappings"));
    filePackage_->setRef("EssenceDescription", multiple);
  }
  for (auto& t : tracks_) t->addToPackages(*this);
}

void WriterContext::appendScheme(const mxf::UL& scheme) {
  std::vector<mxf::UL> schemes = preface_->getULArray("DescriptiveSchemes");
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) schemes.push_back(scheme);
  preface_->setULArray("DescriptiveSchemes", schemes);
}

MetadataSet& WriterContext::staticDmTrack(const char* name, uint32_t trackId, MetadataSet& framework) {
  mxf::HeaderMetadata& h = *header_;
  const mxf::UL dm = label("DescriptiveMetadataTrack");
  MetadataSet& track = h.create("StaticTrack");
  material_->appendRef("PackageTracks", track);
  track.setString("TrackName", u16(name));
  track.setUInt("TrackID", trackId);
  track.setUInt("EssenceTrackNumber", 0);
  MetadataSet& sequence = h.create("Sequence");
  track.setRef("TrackSegment", sequence);
  sequence.setUL("ComponentDataDefinition", dm);
  MetadataSet& segment = h.create("DescriptiveMarker");
  sequence.appendRef("ComponentObjects", segment);
  segment.setUL("ComponentDataDefinition", dm);
  segment.setRef("DescriptiveFrameworkObject", framework);
  return track;
}

MetadataSet& WriterContext::addSegmentationTrack() {
  appendScheme(mxf::kAs11SegmentationScheme);
  return timelineTrack(*material_, u"AS_11_Segmentation", 3102, 0, label("DescriptiveMetadataTrack"));
}

void WriterContext::addDescriptiveMetadata(const DppValues& v) {
  mxf::HeaderMetadata& h = *header_;
  const int64_t s = startFrames();
  standardProgrammeStart_ = s == 897000 || s == 899250;

  mxf::registerAS11Extensions(*model_);
  MetadataSet& core = h.create(mxf::kAs11CoreFramework);
  appendScheme(mxf::kAs11CoreScheme);
  staticDmTrack("AS_11", 3001, core);
  core.setString("AS11ShimName", u"UK DPP HD");
  core.setUInt("AS11ShimVersion", 0x0101);
  core.setString("AS11SeriesTitle", v.seriesTitle);
  core.setString("AS11ProgrammeTitle", v.programmeTitle);
  core.setString("AS11EpisodeTitleNumber", v.episodeTitleNumber);
  core.setUInt("AS11AudioTrackLayout", static_cast<uint32_t>(v.audioTrackLayout) & 0xff);
  core.setString("AS11PrimaryAudioLanguage", v.primaryAudioLanguage);
  core.setBool("AS11ClosedCaptionsPresent", false);

  mxf::registerDPPExtensions(*model_);
  MetadataSet& dpp = h.create(mxf::kDppFramework);
  dppFramework_ = &dpp;
  appendScheme(mxf::kDppScheme);
  staticDmTrack("Marloway DPP", 3101, dpp);
  auto u8 = [](int32_t x) { return static_cast<uint32_t>(x) & 0xff; };
  auto optional = [&](const char* item, const std::u16string& value) {
    if (!value.empty()) dpp.setString(item, value);
  };
  dpp.setString("DPPContactEmail", v.contactEmail);
  dpp.setString("DPPContactTelephoneNumber", v.contactTelephone);
  dpp.setString("DPPProductionNumber", v.productionNumber);
  dpp.setString("DPPSynopsis", v.synopsis);
  dpp.setString("DPPOriginator", v.originator);
  dpp.setUInt("DPPCopyrightYear", static_cast<uint32_t>(v.copyrightYear) & 0xffff);
  dpp.setRational("DPPPictureRatio", {static_cast<int32_t>(static_cast<uint32_t>(v.pictureRatio) >> 16),
                                      v.pictureRatio & 0xffff});
  optional("DPPOtherIdentifier", v.otherIdentifier);
  optional("DPPOtherIdentifierType", v.otherIdentifierType);
  optional("DPPGenre", v.genre);
  optional("DPPDistributor", v.distributor);
  dpp.setBool("DPPTextlessElementsExist", v.textlessElementsExist);
  dpp.setBool("DPPProgrammeHasText", v.programmeHasText);
  if (v.programmeHasText) dpp.setString("DPPProgrammeTextLanguage", v.programmeTextLanguage);
  dpp.setBool("DPP3D", v.threeD != 0);
  if (v.threeD != 0) dpp.setUInt("DPP3DType", u8(v.threeD - 1));
  dpp.setString("DPPSecondaryAudioLanguage", v.secondaryAudioLanguage);
  dpp.setString("DPPTertiaryAudioLanguage", v.tertiaryAudioLanguage);
  dpp.setUInt("DPPAudioLoudnessStandard", u8(v.audioLoudnessStandard));
  dpp.setString("DPPAudioComments", v.audioComments);
  dpp.setInt("DPPLineUpStart", 0);
  // A record without the item answers -1: no claim of product placement.
  dpp.setBool("DPPProductPlacement", v.productPlacement != 0 && v.productPlacement != -1);
  dpp.setUInt("DPPFPAPass", u8(v.fpaPass));
  if (v.fpaPass != 2) {
    dpp.setString("DPPFPAManufacturer", v.fpaManufacturer);
    dpp.setString("DPPFPAVersion", v.fpaVersion);
  }
  dpp.setInt("DPPIdentClockStart", standardProgrammeStart_ ? v.identClockStart - s : 0);
  dpp.setBool("DPPAudioDescriptionPresent", v.audioDescription != 0);
  if (v.audioDescription != 0) dpp.setUInt("DPPAudioDescriptionType", u8(v.audioDescription - 1));
  dpp.setUInt("DPPSigningPresent", u8(v.signingPresent));
  if (v.signingPresent != 1) dpp.setUInt("DPPSignLanguage", u8(v.signLanguage));
  dpp.setTimestamp("DPPCompletionDate",
                   {static_cast<int16_t>(start_.year), static_cast<uint8_t>(start_.month), static_cast<uint8_t>(start_.day),
                    static_cast<uint8_t>(start_.hours), static_cast<uint8_t>(start_.minutes),
                    static_cast<uint8_t>(start_.seconds), static_cast<uint8_t>(start_.frames)});
  dpp.setBool("DPPOpenCaptionsPresent", v.openCaptionsPresent);
  if (v.openCaptionsPresent) {
    dpp.setUInt("DPPOpenCaptionsType", u8(v.openCaptionsType));
    dpp.setString("DPPOpenCaptionsLanguage", v.openCaptionsLanguage);
  }
  dpp.setString("DPPVideoComments", v.videoComments);
  dpp.setUInt("DPPTotalNumberOfParts", static_cast<uint32_t>(v.segments.size()) & 0xffff);
  int64_t total = 0;
  for (const Segment& seg : v.segments) total += timecodeToFrames(seg.duration, editRate_.numerator, editRate_.denominator);
  dpp.setInt("DPPTotalProgrammeDuration", total);

  if (v.segments.empty()) {
    segmentationPending_ = true;
    return;
  }
  MetadataSet& sequence = addSegmentationTrack();
  int64_t position = 0;
  const mxf::UL dm = label("DescriptiveMetadataTrack");
  for (size_t k = 0; k < v.segments.size(); ++k) {
    const int64_t start = timecodeToFrames(v.segments[k].start, editRate_.numerator, editRate_.denominator) - s;
    const int64_t duration = timecodeToFrames(v.segments[k].duration, editRate_.numerator, editRate_.denominator);
    if (start > position) {
      MetadataSet& filler = h.create("Filler");
      sequence.appendRef("ComponentObjects", filler);
      filler.setUL("ComponentDataDefinition", dm);
      filler.setInt("ComponentLength", start - position);
    }
    MetadataSet& segment = h.create("DescriptiveMarker");
    sequence.appendRef("ComponentObjects", segment);
    segment.setUL("ComponentDataDefinition", dm);
    segment.setInt("ComponentLength", duration);
    MetadataSet& part = h.create(mxf::kAs11SegmentationFramework);
    segment.setRef("DescriptiveFrameworkObject", part);
    part.setUInt("AS11PartNumber", static_cast<uint32_t>(v.partNumber + static_cast<int32_t>(k)) & 0xffff);
    part.setUInt("AS11PartTotal", static_cast<uint32_t>(v.segments.size()) & 0xffff);
    // A part that starts before the end of the one before it (or before the
    // file) follows it: the sequence lasts as long as its components.
    position = std::max(start, position) + duration;
  }
  sequence.setInt("ComponentLength", position);
}

void WriterContext::addClosingSegmentation() {
  const int64_t n = index_.unitsIndexed();
  if (dppFramework_ == nullptr || !segmentationPending_ || n <= 0) return;
  const int64_t s = startFrames();
  StartTimeRecord ten;
  ten.hours = 10;
  const int64_t p = timecodeToFrames(ten, editRate_.numerator, editRate_.denominator);
  int64_t programmeStart = s, duration = n;
  if (standardProgrammeStart_) {
    if (static_cast<uint32_t>(p - s) >= static_cast<uint64_t>(n)) return;
    programmeStart = p;
    duration = s + n - p;
  }
  dppFramework_->setUInt("DPPTotalNumberOfParts", 1);
  dppFramework_->setInt("DPPTotalProgrammeDuration", duration);
  MetadataSet& sequence = addSegmentationTrack();
  const mxf::UL dm = label("DescriptiveMetadataTrack");
  if (programmeStart > s) {
    MetadataSet& filler = header_->create("Filler");
    sequence.appendRef("ComponentObjects", filler);
    filler.setUL("ComponentDataDefinition", dm);
    filler.setInt("ComponentLength", programmeStart - s);
  }
  MetadataSet& segment = header_->create("DescriptiveMarker");
  sequence.appendRef("ComponentObjects", segment);
  segment.setUL("ComponentDataDefinition", dm);
  segment.setInt("ComponentLength", duration);
  MetadataSet& part = header_->create(mxf::kAs11SegmentationFramework);
  segment.setRef("DescriptiveFrameworkObject", part);
  part.setUInt("AS11PartNumber", 1);
  part.setUInt("AS11PartTotal", 1);
  sequence.setInt("ComponentLength", programmeStart - s + duration);
}

// ----------------------------------------------------------------- partitions

void WriterContext::write(const uint8_t* data, size_t size) { file_.write(data, size); }

void WriterContext::copy(const FileRange& range) {
  file_.copyFrom(range.descriptor, range.offset, range.size, &range.identity);
}

mxf::PartitionPack WriterContext::newPack(mxf::PartitionKind kind, mxf::PartitionStatus status) const {
  mxf::PartitionPack p;
  p.kind = kind;
  p.status = status;
  p.majorVersion = 1;
  p.minorVersion = minorVersion_;
  p.kagSize = kag_;
  p.previousPartition = partitions_.empty() ? 0 : partitions_.back().offset;
  p.operationalPattern = operationalPattern();
  for (const auto& b : containerLabels_) p.essenceContainers.push_back(mxf::UL::fromBytes(b.data()));
  return p;
}

WriterContext::Partition& WriterContext::writePartition(mxf::PartitionPack pack) {
  pack.thisPartition = file_.tell();
  const std::vector<uint8_t> klv = mxf::partitionPackKlv(pack, kLengthSize);
  file_.write(klv.data(), klv.size());
  partitions_.push_back({pack.thisPartition, pack});
  fillToKag();
  return partitions_.back();
}

void WriterContext::fillToKag() {
  const uint64_t fill = mxf::kagFillSize(file_.tell(), 0, kag_);
  if (fill == 0) return;
  std::vector<uint8_t> bytes;
  mxf::appendFill(bytes, fill, kWriterFillKey, kLengthSize);
  file_.write(bytes.data(), bytes.size());
}

std::vector<uint8_t> WriterContext::serializeHeader() {
  if (dppMode_)
    for (const auto& set : header_->sets())
      if (set->def() != nullptr && !set->isA("Identification")) set->setUuid("LinkedGenerationID", generationUid_);
  mxf::HeaderWriteOptions options;
  options.setLengthSize = kLengthSize;
  return header_->serialize(options);
}

void WriterContext::writeHeader(const DppValues* values) {
  createHeaderMetadata();
  if (values != nullptr) addDescriptiveMetadata(*values);
  mxf::PartitionPack pack = newPack(mxf::PartitionKind::Header, mxf::PartitionStatus::ClosedIncomplete);
  writePartition(pack);
  headerStart_ = file_.tell();
  std::vector<uint8_t> bytes = serializeHeader();
  uint64_t end = kagAligned(headerStart_ + bytes.size() + kHeaderReserve, kag_ > 1 ? kag_ : 1);
  mxf::appendFill(bytes, end - headerStart_ - bytes.size(), kWriterFillKey, kLengthSize);
  file_.write(bytes.data(), bytes.size());
  headerEnd_ = file_.tell();
  partitions_.front().pack.headerByteCount = headerEnd_ - headerStart_;
}

void WriterContext::setFrameTimecode(const StartTimeRecord& t) {
  packages_.setSystemItemTimecode(t.hours, t.minutes, t.seconds, t.frames, t.dropFlag != 0);
}

void WriterContext::writeEssencePartition() {
  mxf::PartitionPack pack = newPack(mxf::PartitionKind::Body, mxf::PartitionStatus::ClosedComplete);
  pack.bodySid = kBodySid;
  pack.bodyOffset = index_.streamOffset();
  writePartition(pack);
}

void WriterContext::writeIndexPartition() {
  std::vector<uint8_t> segments = index_.takeSegments(true);
  mxf::PartitionPack pack = newPack(mxf::PartitionKind::Body, mxf::PartitionStatus::ClosedComplete);
  pack.indexSid = kIndexSid;
  if (!separateIndexPartitions_) {
    pack.bodySid = kBodySid;
    pack.bodyOffset = index_.streamOffset();
  }
  Partition& p = writePartition(pack);
  const uint64_t start = file_.tell();
  file_.write(segments.data(), segments.size());
  fillToKag();
  p.pack.indexByteCount = file_.tell() - start;
}

// Packages waiting for their sound, at most, before the oldest is written
// with silence (about two seconds at 25 frames per second).
constexpr size_t kMostPendingPackages = 50;

bool WriterContext::flush(bool final) {
  if (final) packages_.completeWithSilence();
  if (!final && firstBodyPending_ && index_.pictureConstantSize() && !packages_.firstComplete(2) &&
      packages_.pendingCount() <= kMostPendingPackages)
    return true;
  bool ok = writeCompletePackages();
  while (!final && packages_.pendingCount() > kMostPendingPackages) {
    // Sound that stopped or never came must not hold the pictures in
    // memory: the oldest package gets silence for its missing samples, as
    // at the end of the stream; one that misses more than sound fails.
    packages_.completeWithSilence(1);
    if (!packages_.frontComplete()) return false;
    ok = writeCompletePackages() && ok;
  }
  return ok;
}

bool WriterContext::writeCompletePackages() {
  bool ok = true;
  while (packages_.frontComplete()) {
    try {
      if (firstBodyPending_) {
        firstBodyPending_ = false;
        // A constant-size picture whose first two frames differ in size (an
        // encoder's first frame that carries its own headers, as x264 writes
        // AVC-Intra) is indexed frame by frame instead.
        if (index_.isCbe() && index_.pictureConstantSize() && packages_.firstSizesDiffer(index_.pictureElement()))
          index_.makePictureVariable();
        if (index_.isCbe()) {
          packages_.addIndexEntries(packages_.firstComplete(2) ? 2 : 1, index_);
          // The constant-size segment (IndexDuration 0 for now), rewritten
          // at close with the real duration. A file of one edit unit has
          // none, and its partition then names no index.
          const std::vector<uint8_t> segment = index_.takeSegments(false);
          mxf::PartitionPack pack = newPack(mxf::PartitionKind::Body, mxf::PartitionStatus::OpenComplete);
          pack.indexSid = segment.empty() ? 0 : kIndexSid;
          pack.bodySid = kBodySid;
          Partition& p = writePartition(pack);
          cbeIndexPosition_ = file_.tell();
          file_.write(segment.data(), segment.size());
          cbeIndexSize_ = segment.size();
          fillToKag();
          p.pack.indexByteCount = file_.tell() - cbeIndexPosition_;
        } else {
          writeEssencePartition();
        }
      } else if (partitionInterval_ > 0 && packagesSinceIndex_ >= partitionInterval_) {
        if (!index_.isCbe()) {
          writeIndexPartition();
          if (separateIndexPartitions_) writeEssencePartition();
        }
        packagesSinceIndex_ = 0;
      }
    } catch (const mxf::Error&) {
      ok = false;
    }
    if (!packages_.writeFront(*this, index_)) ok = false;
    if (partitionInterval_ > 0) ++packagesSinceIndex_;
  }
  return ok;
}

void WriterContext::updatePackageDurations(MetadataSet& package, int64_t duration) {
  for (MetadataSet* track : package.getRefArray("PackageTracks")) {
    if (track == nullptr || !track->isA("TimelineTrack")) continue;
    track->setInt("Origin", 0);
    MetadataSet* sequence = track->getRef("TrackSegment");
    if (sequence == nullptr) continue;
    const std::vector<MetadataSet*> components = sequence->has("ComponentObjects") ? sequence->getRefArray("ComponentObjects")
                                                                                    : std::vector<MetadataSet*>{};
    const int64_t current = sequence->has("ComponentLength") ? sequence->getInt("ComponentLength") : 0;
    if (current <= 0) {
      sequence->setInt("ComponentLength", duration);
      if (!components.empty() && components[0] != nullptr) components[0]->setInt("ComponentLength", duration);
    } else if (track->getUInt("TrackID") == 3102 && current < duration) {
      MetadataSet& filler = header_->create("Filler");
      filler.setUL("ComponentDataDefinition", label("DescriptiveMetadataTrack"));
      filler.setInt("ComponentLength", duration - current);
      sequence->appendRef("ComponentObjects", filler);
      sequence->setInt("ComponentLength", duration);
    }
  }
}

bool WriterContext::close() {
  for (auto& t : tracks_) t->finishSamples();
  if (!flush(true)) return false;
  // A package still missing a picture or data element cannot be written:
  // the file would lack the frames after it. (Sound that ran ahead of the
  // last picture is left out.)
  for (const auto& t : tracks_)
    if (t->kind() != TrackKind::Sound && t->framesWritten() > packages_.packagesWritten()) return false;
  for (auto& t : tracks_) t->completeDescriptor();
  const int64_t duration = index_.unitsIndexed();
  updatePackageDurations(*material_, duration);
  updatePackageDurations(*filePackage_, duration);
  if (MetadataSet* d = filePackage_->has("EssenceDescription") ? filePackage_->getRef("EssenceDescription") : nullptr) {
    d->setInt("EssenceLength", duration);
    if (d->isA("MultipleDescriptor"))
      for (MetadataSet* sub : d->getRefArray("FileDescriptors"))
        if (sub != nullptr && sub->isA("FileDescriptor")) sub->setInt("EssenceLength", duration);
  }
  if (!index_.isCbe() && index_.hasPendingEntries()) {
    std::vector<uint8_t> segments = index_.takeSegments(true);
    mxf::PartitionPack pack = newPack(mxf::PartitionKind::Body, mxf::PartitionStatus::ClosedComplete);
    pack.indexSid = kIndexSid;
    Partition& p = writePartition(pack);
    const uint64_t start = file_.tell();
    file_.write(segments.data(), segments.size());
    fillToKag();
    p.pack.indexByteCount = file_.tell() - start;
  }
  const bool footerIndex = !index_.isCbe() && index_.hasWrittenSegments() && longGopPicture_;
  mxf::PartitionPack footer = newPack(mxf::PartitionKind::Footer, mxf::PartitionStatus::ClosedComplete);
  footer.indexSid = footerIndex ? kIndexSid : 0;
  Partition& f = writePartition(footer);
  if (footerIndex) {
    const uint64_t start = file_.tell();
    // Each repeated segment starts on the KAG, as the first one does.
    for (const std::vector<uint8_t>& segment : index_.footerSegments()) {
      file_.write(segment.data(), segment.size());
      fillToKag();
    }
    f.pack.indexByteCount = file_.tell() - start;
  }
  const uint64_t footerOffset = partitions_.back().offset;
  std::vector<mxf::RipEntry> rip;
  for (const Partition& p : partitions_) rip.push_back({p.pack.bodySid, p.offset});
  const std::vector<uint8_t> ripBytes = mxf::ripKlv(rip);
  file_.write(ripBytes.data(), ripBytes.size());

  addClosingSegmentation();
  // The final header metadata in place of the first, only when it fits.
  const std::vector<uint8_t> bytes = serializeHeader();
  file_.flush();
  mxf::rewriteRegion(file_, headerStart_, headerEnd_, bytes, kWriterFillKey);
  if (index_.isCbe() && cbeIndexSize_ != 0) {
    const std::vector<uint8_t> segment = index_.takeSegments(true);
    if (segment.size() != cbeIndexSize_) throw mxf::Error("the constant-size index segment changed its size");
    file_.seek(cbeIndexPosition_);
    file_.write(segment.data(), segment.size());
  }
  for (Partition& p : partitions_) {
    p.pack.footerPartition = footerOffset;
    if (p.pack.kind != mxf::PartitionKind::Footer) p.pack.status = mxf::PartitionStatus::ClosedComplete;
    mxf::updatePartitionPack(file_, p.pack);
  }
  file_.flush();
  return true;
}

}  // namespace vorlan::op1a
