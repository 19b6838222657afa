#include "op1a_metadata_editor.h"

#include <algorithm>
#include <cstring>

#include "op1a_reader.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/dm_frameworks.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/header_navigation.h"

namespace vorlan::op1aedit {

namespace {

using mxf::MetadataSet;

// Whether a track's segment is a sequence of sound.
bool isSoundTrack(const MetadataSet& track) {
  const MetadataSet* segment = track.has("TrackSegment") ? track.getRef("TrackSegment") : nullptr;
  return segment != nullptr && segment->isA("Sequence") && segment->has("ComponentDataDefinition") &&
         op1a::isSoundDataDef(segment->getUL("ComponentDataDefinition"));
}

// The framework of a DM segment of a static track that is a DPPFw set.
MetadataSet* dppFrameworkOf(const MetadataSet& track) {
  MetadataSet* found = nullptr;
  if (!track.isA("StaticTrack") || !track.has("TrackSegment")) return nullptr;
  const MetadataSet* sequence = track.getRef("TrackSegment");
  if (sequence == nullptr || !sequence->isA("Sequence")) return nullptr;
  for (MetadataSet* c : mxf::referencedSets(*sequence, "ComponentObjects")) {
    if (!c->isA("DescriptiveMarker") || !c->has("DescriptiveFrameworkObject")) continue;
    MetadataSet* fw = c->getRef("DescriptiveFrameworkObject");
    if (fw != nullptr && fw->isA(mxf::kDppFramework)) found = fw;
  }
  return found;
}

}  // namespace

Op1aMetadataEditor::Op1aMetadataEditor()
    : ChainFilter({.missingRecord = kStatusOk, .setPropertyAnswersNext = true, .endOfStreamAnswersNext = true}) {}

Op1aMetadataEditor::~Op1aMetadataEditor() {
  trv::safeRelease(&info_);
  trv::safeRelease(&logger_);
}

bool Op1aMetadataEditor::open(const wchar_t* path) {
  try {
    path_ = std::filesystem::path(pathToUtf8(path));
    header_ = std::make_unique<mxf::InPlaceHeader>(path_);
    findPackages();
    return true;
  } catch (const mxf::Error&) {
    header_.reset();
    return false;
  }
}

void Op1aMetadataEditor::findPackages() {
  mxf::HeaderMetadata& header = header_->metadata();
  const std::vector<MetadataSet*> all = mxf::contentPackages(header);
  for (MetadataSet* p : all) {
    if (!p->isA("MaterialPackage")) continue;
    sound_.materialPackage = p;
    for (MetadataSet* t : mxf::referencedSets(*p, "PackageTracks")) {
      if (isSoundTrack(*t)) materialAudio_.push_back(t);
      if (MetadataSet* fw = dppFrameworkOf(*t)) dppFramework_ = fw;
    }
    break;
  }
  for (MetadataSet* p : all) {
    MetadataSet* descriptor = p->has("EssenceDescription") ? p->getRef("EssenceDescription") : nullptr;
    if (descriptor == nullptr) continue;
    // The last package with a descriptor is the file package.
    sound_.filePackage = p;
    sound_.file.clear();
    for (MetadataSet* t : mxf::referencedSets(*p, "PackageTracks"))
      if (isSoundTrack(*t)) {
        fileAudio_.push_back(t);
        sound_.file.push_back(t);
      }
    std::vector<MetadataSet*> descriptors = {descriptor};
    sound_.multipleDescriptor = descriptor->isA("MultipleDescriptor") ? descriptor : nullptr;
    if (descriptor->isA("MultipleDescriptor")) descriptors = mxf::referencedSets(*descriptor, "FileDescriptors");
    for (MetadataSet* d : descriptors) {
      if (d->isA("PictureDescriptor")) pictureDescriptor_ = d;
      if (d->isA("SoundDescriptor")) soundDescriptors_.push_back(d);
    }
  }
  sound_.material = materialAudio_;
  order_.resize(materialAudio_.size());
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int32_t>(i);
}

PictureFacts Op1aMetadataEditor::facts() const {
  PictureFacts f;
  if (info_ != nullptr) {
    f.width = info_->getWidth();
    f.height = info_->getHeight();
    f.interlaced = info_->isInterlaced() != 0;
    f.colorSpace = info_->getColorSpace();
  }
  return f;
}

void Op1aMetadataEditor::takeProperty(const TRVProperty& r) {
  if (!header_ || applied_) return;
  MetadataSet* d = pictureDescriptor_;
  switch (r.id()) {
    case kPropFileInfo:
      trv::holdReference(info_, r.get<trv::prop::FileInfo>().value);
      break;
    case kPropLogger:
      trv::holdReference(logger_, r.get<trv::prop::Logger>().value);
      break;
    case kPropFrameRate: {
      const auto rate = r.get<trv::prop::FrameRate>();
      if (d != nullptr && rate.numerator > 0 && rate.denominator > 0)
        d->setRational("SampleRate", {rate.numerator, rate.denominator});
      break;
    }
    case kPropColorDescription: {
      const auto c = r.get<trv::prop::ColorDescription>();
      if (d != nullptr) setColourLabels(*d, c.primaries, c.transfer, c.matrix);
      break;
    }
    case kPropFieldLayout: {
      const int64_t code = r.get<trv::prop::FieldLayout>().value;
      const bool needsFacts = code == 0 || code == 1 || code == 6 || code == 9 || code == 14;
      if (d != nullptr && (info_ != nullptr || !needsFacts)) setFieldLayout(*d, code, facts());
      break;
    }
    case kPropAfd:
      if (d != nullptr && info_ != nullptr) setAfd(*d, r.get<trv::prop::Afd>().value, facts());
      break;
    case kPropAspectRatio: {
      const auto a = r.get<trv::prop::AspectRatio>();
      if (a.numerator <= 0 || a.denominator <= 0) break;
      if (d != nullptr) d->setRational("ImageAspectRatio", {a.numerator, a.denominator});
      if (dppFramework_ != nullptr) dppFramework_->setRational("DPPPictureRatio", {a.numerator, a.denominator});
      break;
    }
    case kPropColorRange:
      if (d != nullptr) setColourRange(*d, r.get<trv::prop::ColorRange>().value, facts(), info_ != nullptr);
      break;
    case kPropAudioTrackName: {
      const auto n = r.get<trv::prop::AudioTrackName>();
      if (n.name == nullptr || n.track < 0 || size_t(n.track) >= materialAudio_.size()) break;
      const std::u16string name = toUtf16(std::string_view(n.name));
      try {
        materialAudio_[size_t(n.track)]->setString("TrackName", name);
        if (size_t(n.track) < fileAudio_.size()) fileAudio_[size_t(n.track)]->setString("TrackName", name);
      } catch (const mxf::Error&) {
        // A name no item can hold: the edit is refused as a whole.
        refused_ = kStatusWrongData;
      }
      break;
    }
    case kPropAudioLabels: {
      const auto l = r.get<trv::prop::AudioLabels>();
      if (l.track < 0 || l.count < 0 || l.count > trv::prop::kMaxAudioLabels) break;
      labels_.labels[l.track] = std::vector<int32_t>(l.labels, l.labels + l.count);
      break;
    }
    case kPropAudioLanguage: {
      const auto l = r.get<trv::prop::AudioLanguage>();
      if (l.track >= 0 && l.language != nullptr) labels_.languages[l.track] = l.language;
      break;
    }
    case kPropRestripeEntry:
      // The restriper behind renames the clip in the file as the entry goes
      // by, over the header metadata this editor read: the old bytes the
      // edit keeps are no longer the file's own to put back.
      renamedBehind_ = true;
      break;
    case kPropTrackOrder: {
      const auto o = r.get<trv::prop::TrackOrder>();
      if (o.track >= 0 && size_t(o.track) < order_.size()) order_[size_t(o.track)] = o.value;
      break;
    }
    default:
      break;
  }
}

void Op1aMetadataEditor::prepare() {
  if (info_ != nullptr) relabelAudioChannels(header_->metadata(), soundDescriptors_, labels_, *info_);
}

bool Op1aMetadataEditor::reorderRequested() const {
  for (size_t i = 0; i < order_.size(); ++i)
    if (order_[i] != static_cast<int32_t>(i)) return true;
  return false;
}

TRVStatus Op1aMetadataEditor::checkFit() {
  if (!header_) return kStatusWriteError;
  if (refused_ != kStatusOk) return refused_;
  try {
    if (reorderRequested()) {
      // A new order must move every track to a place of its own.
      if (!isPermutation(order_)) return kStatusWrongData;
      if (sound_.file.size() != order_.size()) return kStatusNotSupportedByWrapping;
      if (!essence_) essence_ = std::make_unique<EssenceReorder>(path_, sound_.file);
      const TRVStatus layout = essence_->check(header_->file(), order_);
      if (layout != kStatusOk) return layout;
    }
    prepare();
    return header_->fits() ? kStatusOk : kStatusNotEnoughSpace;
  } catch (const mxf::Error&) {
    return kStatusWriteError;
  }
}

TRVStatus Op1aMetadataEditor::apply() {
  const bool reorder = reorderRequested() && essence_ != nullptr;
  bool essenceWritten = false;
  try {
    prepare();
    if (reorder) {
      reorderHeaderTracks(sound_, order_);
      essence_->apply(header_->file(), order_);
      essenceWritten = true;
    }
    if (!header_->write()) {
      if (essenceWritten) essence_->undo(header_->file(), order_);
      return kStatusNotEnoughSpace;
    }
    applied_ = true;
    return kStatusOk;
  } catch (const mxf::Error&) {
    // The sound goes back where the header metadata (unchanged) expects it.
    try {
      if (essenceWritten) essence_->undo(header_->file(), order_);
    } catch (const mxf::Error&) {
    }
    return kStatusWriteError;
  }
}

TRVStatus Op1aMetadataEditor::process(TRVSample* sample) {
  if (sample != nullptr && !pending_) return next() != nullptr ? next()->process(sample) : kStatusOk;
  return applyFirst(sample);
}

TRVStatus Op1aMetadataEditor::applyFirst(TRVSample* sample) {
  if (sample == nullptr) return checkFit();
  if (pending_) {
    pending_ = false;
    TRVStatus status = checkFit();
    if (status == kStatusOk) status = apply();
    if (status != kStatusOk) return status;
  }
  return next() != nullptr ? next()->process(sample) : kStatusOk;
}

TRVStatus Op1aMetadataEditor::endOfStream(int32_t flag, int32_t status) {
  // The stages behind this one write over this edit and put their writes
  // back first; a run that failed or was stopped after the edit was written
  // then takes the edit back too, and the file is as it was.
  const TRVStatus answer = ChainFilter::endOfStream(flag, status);
  if (applied_ && !renamedBehind_ && !trv::isSuccessStatus(TRVStatus(status))) putBack();
  return answer;
}

void Op1aMetadataEditor::putBack() {
  applied_ = false;
  bool back = header_->putBack();
  // The sound goes back where the header metadata, as it was, expects it.
  try {
    if (reorderRequested() && essence_ != nullptr) essence_->undo(header_->file(), order_);
  } catch (const mxf::Error&) {
    back = false;
  }
  if (!back && logger_ != nullptr)
    logger_->log(kLogError, "the edit failed and the file could not be put back as it was", this,
                 "Op1aMetadataEditor::endOfStream", __LINE__);
}

}  // namespace vorlan::op1aedit
