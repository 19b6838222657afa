#include "tracks.h"

#include "labels.h"
#include "track_format.h"
#include "vorlan/mxf/active_format.h"
#include "vorlan/common/text_encoding.h"
#include "picture_descriptors.h"
#include "sound_tracks.h"
#include "writer_context.h"

namespace vorlan::op1a {
namespace {

using mxf::label;

// Picture tracks by family: element key, container label, content package
// template and index element.
enum class Family { Xdcam, Imx, AvcIntra, Dnx, Jpeg2000, ProRes };

struct FamilyRow {
  Family family;
  int32_t first, last;
  const char* elementKey;
  bool constantSize;
  bool reordered;  // temporal reordering in the index
};

const FamilyRow kFamilies[] = {
    {Family::Xdcam, 1, 8, "FrameWrappedMPEGPictureElement", false, true},
    {Family::Imx, 11, 16, "TypeD10Element", true, false},
    {Family::AvcIntra, 17, 22, "FrameWrappedMPEGPictureElement", true, false},
    {Family::AvcIntra, 112, 113, "FrameWrappedMPEGPictureElement", true, false},
    {Family::Dnx, 23, 41, "FrameWrappedVC3PictureElement", true, false},
    {Family::Jpeg2000, 81, 90, "FrameWrappedJPEG2000PictureElement", true, false},
    {Family::Jpeg2000, 91, 100, "FrameWrappedJPEG2000PictureElement", false, false},
    {Family::ProRes, 101, 106, "FrameWrappedProResPictureElement", false, false},
};

const FamilyRow* familyOf(int32_t format) {
  for (const FamilyRow& r : kFamilies)
    if (format >= r.first && format <= r.last) return &r;
  return nullptr;
}

// The D-10 container labels of formats 11 to 16.
const char* const kD10Containers[] = {
    "MXFGCFrameWrappedSMPTED10625x50I30MbpsDefinedTemplate",  "MXFGCFrameWrappedSMPTED10525x5994I30MbpsDefinedTemplate",
    "MXFGCFrameWrappedSMPTED10625x50I40MbpsDefinedTemplate",  "MXFGCFrameWrappedSMPTED10525x5994I40MbpsDefinedTemplate",
    "MXFGCFrameWrappedSMPTED10625x50I50MbpsDefinedTemplate",  "MXFGCFrameWrappedSMPTED10525x5994I50MbpsDefinedTemplate",
};

class PictureTrack final : public Track {
 public:
  PictureTrack(const FamilyRow& family, const TrackRequest& request)
      : Track(TrackKind::Picture, request.format),
        family_(family),
        // A JPEG 2000 stream that is not constant bit rate is indexed per frame.
        constantSize_(family.constantSize && !(family.family == Family::Jpeg2000 && request.variableBitRate != 0)) {}

  void registerElement(WriterContext& context) override {
    context_ = &context;
    setElement(mxf::essenceKey(family_.elementKey), true, context.elementsOfKind(TrackKind::Picture));
    if (family_.family == Family::Imx)
      context.packages().declareFixed(elementIndex_, key_, d10ElementSize(format_));
    else
      context.packages().declareWhole(elementIndex_, key_);
    context.index().declareElement(elementIndex_, constantSize(), true, family_.reordered);
  }

  bool writeSample(const uint8_t* data, size_t size, int8_t temporalOffset, int8_t keyFrameOffset,
                   uint8_t flags) override {
    // The writer keeps what is still pending before the sample goes back.
    if (!context_->packages().addElementData(elementIndex_, data, size, 1, true)) return false;
    return recordFrame(temporalOffset, keyFrameOffset, flags);
  }

  RangeWrite writeRange(FileRange range, int8_t temporalOffset, int8_t keyFrameOffset, uint8_t flags) override {
    if (!context_->packages().addElementRange(elementIndex_, std::move(range))) return RangeWrite::NotTaken;
    return recordFrame(temporalOffset, keyFrameOffset, flags) ? RangeWrite::Written : RangeWrite::Failed;
  }

  void completeDescriptor() override {
    if (family_.family == Family::Xdcam && descriptor_ != nullptr) gop_.store(*descriptor_);
  }

  mxf::MetadataSet& createDescriptor(mxf::HeaderMetadata& header) override {
    descriptor_ = &buildPictureDescriptor(header, format_, *context_, essenceContainerLabel());
    return *descriptor_;
  }

  mxf::UL essenceContainerLabel() const override {
    switch (family_.family) {
      case Family::Xdcam: return label("MXFGCFrameWrappedMPEGESVideoStream0SID");
      case Family::Imx: return label(kD10Containers[format_ - 11]);
      case Family::AvcIntra: return label("MXFGCAVCByteStreamWithVideoStream0SIDFrameWrapped");
      case Family::Dnx: return label("MXFGCFrameWrappedVC3Pictures");
      case Family::Jpeg2000: return label("MXFGCFUFrameWrappedUndefinedInterlacePictureElement");
      case Family::ProRes: return label("MXFGCFrameWrappedEssenceContainerProResPicture");
    }
    return {};
  }

 private:
  // The index records of the frame just added, then the flush.
  bool recordFrame(int8_t temporalOffset, int8_t keyFrameOffset, uint8_t flags) {
    if (family_.family == Family::Jpeg2000 && !constantSize())
      context_->index().addRecord(elementIndex_, frames_, {0, 0, 0x80, {0, 1}});
    // A constant-size picture keeps the records of its first two frames,
    // for the index that finds them in two sizes.
    else if (!constantSize() || frames_ < 2 || !context_->index().isCbe())
      context_->index().addRecord(elementIndex_, frames_, {temporalOffset, keyFrameOffset, flags, {0, 1}});
    if (family_.family == Family::Xdcam) gop_.add(keyFrameOffset, flags);
    ++frames_;
    return flush();
  }

  bool constantSize() const { return constantSize_; }

  const FamilyRow& family_;
  bool constantSize_;
  GopStatistics gop_;
};

constexpr uint32_t kMaxAncElement = 4096;

class CaptionTrack final : public Track {
 public:
  CaptionTrack() : Track(TrackKind::Data, 111) {}

  void registerElement(WriterContext& context) override {
    context_ = &context;
    setElement(mxf::essenceKey("FrameWrappedANCDataElement"), true, 1);
    // Every frame's ANC element takes one slot, so that the element stays
    // constant size for the index: up to 4096 bytes, its key and length and
    // the smallest fill.
    context.packages().declareWhole(elementIndex_, key_, kMaxAncElement + 40);
    context.index().declareElement(elementIndex_, true, false, false);
  }

  bool writeSample(const uint8_t* data, size_t size, int8_t, int8_t, uint8_t) override {
    const std::vector<uint8_t> element = ancElementFromPackets(data, size);
    if (!context_->packages().addElementData(elementIndex_, element.data(), element.size(), 1)) return false;
    ++frames_;
    return flush();
  }

  mxf::MetadataSet& createDescriptor(mxf::HeaderMetadata& header) override {
    mxf::MetadataSet& d = header.create("ANCDataDescriptor");
    d.setUL("ContainerFormat", essenceContainerLabel());
    d.setRational("SampleRate", context_->editRate());
    descriptor_ = &d;
    return d;
  }

  mxf::UL essenceContainerLabel() const override { return label("MXFGCGenericANCDataMappingUndefinedPayload"); }
};

}  // namespace

mxf::UL Track::dataDefinition() const {
  switch (kind_) {
    case TrackKind::Picture: return label("PictureEssenceTrack");
    case TrackKind::Sound: return label("SoundEssenceTrack");
    case TrackKind::Data: return label("DataEssenceTrack");
  }
  return {};
}

const char* Track::dataDefinitionName() const {
  switch (kind_) {
    case TrackKind::Picture: return "Picture";
    case TrackKind::Sound: return "Sound";
    case TrackKind::Data: return "Captions";
  }
  return "";
}

void Track::setIds(int32_t trackId, int32_t indexInKind, uint32_t elementIndex) {
  trackId_ = trackId;
  indexInKind_ = indexInKind & 0xff;
  elementIndex_ = elementIndex;
}

void Track::setColour(const mxf::UL& primaries, const mxf::UL& coding, const mxf::UL& transfer) {
  primaries_ = primaries;
  coding_ = coding;
  transfer_ = transfer;
}

void Track::setElement(const mxf::UL& key, bool numbered, int32_t elementsOfKind) {
  key_ = key;
  // Register keys leave the element count and number open (0x7f).
  if (numbered && key_.bytes[13] == 0x7f) key_.bytes[13] = static_cast<uint8_t>(elementsOfKind);
  if (numbered && key_.bytes[15] == 0x7f) key_.bytes[15] = static_cast<uint8_t>(indexInKind_);
  trackNumber_ = uint32_t{key_.bytes[12]} << 24 | uint32_t{key_.bytes[13]} << 16 | uint32_t{key_.bytes[14]} << 8 |
                 key_.bytes[15];
}

bool Track::flush() { return context_->flush(false); }

void Track::addToPackages(WriterContext& context) {
  context_ = &context;
  mxf::HeaderMetadata& header = context.header();
  const mxf::UL definition = dataDefinition();
  const std::u16string name = toUtf16(name_.empty() ? std::string(dataDefinitionName()) : name_);
  auto addTrack = [&](mxf::MetadataSet& package, uint32_t number, bool material) {
    mxf::MetadataSet& sequence = context.timelineTrack(package, name, static_cast<uint32_t>(trackId_), number, definition);
    sequence.setInt("ComponentLength", -1);
    mxf::MetadataSet& clip = header.create("SourceClip");
    sequence.appendRef("ComponentObjects", clip);
    clip.setUL("ComponentDataDefinition", definition);
    clip.setInt("ComponentLength", -1);
    clip.setInt("StartPosition", 0);
    clip.setUmid("SourcePackageID", material ? context.filePackageUid() : mxf::Umid{});
    clip.setUInt("SourceTrackID", material ? static_cast<uint32_t>(trackId_) : 0);
  };
  addTrack(context.materialPackage(), context.dppMode() ? static_cast<uint32_t>(indexInKind_ + 1) : 0, true);
  addTrack(context.filePackage(), trackNumber_, false);

  mxf::MetadataSet& d = createDescriptor(header);
  if (d.isA("PictureDescriptor")) {
    if (!isZero(primaries_)) d.setUL("ColorPrimaries", primaries_);
    if (!isZero(coding_)) d.setUL("CodingEquations", coding_);
    if (!isZero(transfer_)) d.setUL("TransferCharacteristic", transfer_);
    if (aspect_.numerator != 0 && aspect_.denominator != 0) d.setRational("ImageAspectRatio", aspect_);
    if (afd_ > 0) {
      // The job sends the AFD code; the item holds it with the 16:9 flag, set
      // from the picture's aspect ratio, else its displayed size.
      const bool wide = aspect_.numerator > 0 && aspect_.denominator > 0
                            ? mxf::widerThanFourByThree(aspect_.numerator, aspect_.denominator)
                            : d.has("DisplayWidth") && d.has("DisplayHeight") &&
                                  mxf::widerThanFourByThree(int64_t(d.getUInt("DisplayWidth")),
                                                            int64_t(d.getUInt("DisplayHeight")));
      d.setUInt("ActiveFormatDescriptor", mxf::activeFormatByte(afd_, wide));
    }
  }
  mxf::MetadataSet* existing = context.filePackage().has("EssenceDescription")
                                   ? context.filePackage().getRef("EssenceDescription")
                                   : nullptr;
  if (existing != nullptr && existing->isA("MultipleDescriptor"))
    existing->appendRef("FileDescriptors", d);
  else
    context.filePackage().setRef("EssenceDescription", d);
  d.setUInt("LinkedTrackID", static_cast<uint32_t>(trackId_));
}

std::unique_ptr<Track> makeTrack(const TrackRequest& request, WriterContext& context) {
  if (const FamilyRow* family = familyOf(request.format)) return std::make_unique<PictureTrack>(*family, request);
  if (request.format == kFormatCaptions) return std::make_unique<CaptionTrack>();
  return makeSoundTrack(request, context);
}

}  // namespace vorlan::op1a
