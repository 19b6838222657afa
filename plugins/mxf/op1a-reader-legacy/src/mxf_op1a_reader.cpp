// The OP1a essence reader of the legacy frame reader: finding and
// processing the header metadata, reading content packages, and the
// essence reader's operations over the frame index.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mxf_internal.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/header_navigation.h"
#include "vorlan/mxf/klv.h"

namespace vorlan::op1a::legacy {

using mxf::MetadataSet;

namespace {

struct WrappedTrack {
  size_t track = 0;  // in the clip's track list
  int isPicture = 0;
  int isData = 0;
  uint32_t trackID = 0;
  uint32_t trackNumber = 0;
  Rational editRate;
  int64_t duration = 0;
  mxf::Umid sourcePackageUID{};
  uint32_t sourceTrackID = 0;
};

// The segment of a track and its first source clip (the segment itself, or
// the first SourceClip of its Sequence).
MetadataSet* first_source_clip(const MetadataSet& track) {
  MetadataSet* segment = track.getRef("TrackSegment");
  if (segment == nullptr) return nullptr;
  if (!segment->isA("Sequence")) return segment->isA("SourceClip") ? segment : nullptr;
  for (MetadataSet* c : segment->getRefArray("ComponentObjects"))
    if (c != nullptr && c->isA("SourceClip")) return c;
  return nullptr;
}

// Packages are looked for among those the Preface's content storage holds,
// as the material package is: a set of the same id no storage holds is no
// part of the file's content.
MetadataSet* find_package(const std::vector<MetadataSet*>& packages, const mxf::Umid& id) {
  for (MetadataSet* p : packages)
    if (p->has("PackageID") && p->getUmid("PackageID") == id) return p;
  return nullptr;
}

MetadataSet* find_track(const MetadataSet& package, uint32_t trackID) {
  for (MetadataSet* t : package.getRefArray("PackageTracks"))
    if (t != nullptr && t->has("TrackID") && t->getUInt("TrackID") == trackID) return t;
  return nullptr;
}

MetadataSet* find_descriptor(const MetadataSet& package, uint32_t trackID) {
  MetadataSet* d = package.has("EssenceDescription") ? package.getRef("EssenceDescription") : nullptr;
  if (d == nullptr || !d->isA("MultipleDescriptor")) return d;
  for (MetadataSet* sub : d->getRefArray("FileDescriptors"))
    if (sub != nullptr && sub->has("LinkedTrackID") && sub->getUInt("LinkedTrackID") == trackID) return sub;
  return nullptr;
}

int read_wrapped_track(const MetadataSet& t, const UL& def, WrappedTrack* w) {
  w->isPicture = is_picture_data_def(def);
  w->isData = is_data_data_def(def);
  return attempt([&] {
    w->trackNumber = t.has("EssenceTrackNumber") ? static_cast<uint32_t>(t.getUInt("EssenceTrackNumber")) : 0;
    w->trackID = static_cast<uint32_t>(t.getUInt("TrackID"));
    w->editRate = t.getRational("EditRate");
    const MetadataSet* segment = t.getRef("TrackSegment");
    if (segment == nullptr) throw mxf::Error("track without a segment");
    w->duration = segment->getInt("ComponentLength");
    const MetadataSet* clip = first_source_clip(t);
    if (clip == nullptr) throw mxf::Error("track without a source clip");
    w->sourcePackageUID = clip->getUmid("SourcePackageID");
    w->sourceTrackID = static_cast<uint32_t>(clip->getUInt("SourceTrackID"));
  });
}

int track_data_definition(const MetadataSet& t, UL* def) {
  return attempt([&] {
    const MetadataSet* segment = t.getRef("TrackSegment");
    if (segment == nullptr) throw mxf::Error("track without a segment");
    *def = segment->getUL("ComponentDataDefinition");
  });
}

}  // namespace

int read_playout_timecode(MXFReader* reader, const MetadataSet& materialPackage);
int read_source_timecodes(MXFReader* reader, const mxf::HeaderMetadata& header, const MetadataSet& sourcePackage);

int process_metadata(MXFReader* reader, const mxf::PartitionPack& partition) {
  EssenceReaderData& data = *reader->essenceReader->data;
  mxf::File* file = reader->mxfFile.get();
  Kl kl;
  CHK_ORET(mxf_read_next_nonfiller_kl(file, &kl));
  CHK_ORET(mxf_is_header_metadata(&kl.key));
  // The header metadata as one block from the primer's key on, read forward
  // only (the same for inputs that cannot seek).
  const uint64_t count = partition.headerByteCount;
  CHK_ORET(count >= 16u + kl.llen && count <= kMaxElementLength);
  std::vector<uint8_t> bytes(kl.key.bytes.begin(), kl.key.bytes.end());
  uint8_t ber[mxf::kMaxBerSize];
  const size_t berSize = mxf::encodeBer(kl.len, ber, kl.llen);
  CHK_ORET(berSize == kl.llen);
  bytes.insert(bytes.end(), ber, ber + berSize);
  bytes.resize(static_cast<size_t>(count));
  CHK_ORET(mxf_read_bytes(file, bytes.data() + 16 + kl.llen, count - 16 - kl.llen));
  data.headerMetadata = std::make_unique<mxf::HeaderMetadata>(*reader->dataModel);
  CHK_ORET(attempt([&] { data.headerMetadata->read(bytes.data(), bytes.size()); }));
  mxf::HeaderMetadata& header = *data.headerMetadata;

  // The essence container data and the material package are those the
  // Preface reaches through its content storage, as the OP1a reader and the
  // metadata editor take them: a set of either kind before them in the file
  // (a second Preface's, or one no storage holds) is not the file's.
  MetadataSet* storage = nullptr;
  CHK_ORET(attempt([&] { storage = mxf::contentStorage(header); }));
  std::vector<MetadataSet*> essenceData;
  CHK_ORET(attempt([&] {
    if (storage != nullptr) essenceData = mxf::referencedSets(*storage, "EssenceDataObjects");
  }));
  if (essenceData.empty()) {
    reader->noEssence = 1;
    return 1;
  }
  CHK_ORET(attempt([&] {
    data.bodySID = static_cast<uint32_t>(essenceData[0]->getUInt("EssenceStreamID"));
    data.indexSID = essenceData[0]->has("IndexStreamID") ? static_cast<uint32_t>(essenceData[0]->getUInt("IndexStreamID")) : 0;
  }));

  std::vector<MetadataSet*> packages;
  CHK_ORET(attempt([&] { packages = mxf::contentPackages(header); }));
  const MetadataSet* materialPackage = nullptr;
  CHK_ORET(attempt([&] {
    for (MetadataSet* p : packages)
      if (p->isA("MaterialPackage")) {
        materialPackage = p;
        break;
      }
  }));
  CHK_ORET(materialPackage != nullptr);
  const MetadataSet& material = *materialPackage;
  std::vector<MetadataSet*> materialTracks;
  CHK_ORET(attempt([&] { materialTracks = material.getRefArray("PackageTracks"); }));

  // Clip rate and duration over the picture and sound tracks.
  std::vector<TrackTiming> timings;
  for (MetadataSet* t : materialTracks) {
    UL def;
    if (t == nullptr || !track_data_definition(*t, &def)) continue;
    const bool picture = is_picture_data_def(def);
    if (!picture && !is_sound_data_def(def)) continue;
    TrackTiming timing;
    timing.isPicture = picture;
    CHK_ORET(attempt([&] {
      timing.editRate = t->getRational("EditRate");
      timing.duration = t->getRef("TrackSegment")->getInt("ComponentLength");
    }));
    timings.push_back(timing);
  }
  CHK_ORET(get_clip_duration(timings, &reader->clip.frameRate, &reader->clip.duration, &reader->clip.hasVideo));

  std::vector<WrappedTrack> wrapped;
  for (MetadataSet* t : materialTracks) {
    UL def;
    if (t == nullptr || !track_data_definition(*t, &def)) continue;
    if (!is_picture_data_def(def) && !is_sound_data_def(def) && !is_data_data_def(def)) continue;
    WrappedTrack w;
    CHK_ORET(read_wrapped_track(*t, def, &w));
    MXFTrack track;
    track.trackID = w.trackID;
    track.trackNumber = w.trackNumber;
    track.isPicture = w.isPicture;
    track.isData = w.isData;
    if (w.isPicture) track.frameRate = w.editRate;
    w.track = reader->clip.tracks.size();
    reader->clip.tracks.push_back(track);
    wrapped.push_back(w);
  }

  const MetadataSet* lastSourcePackage = nullptr;
  for (const WrappedTrack& w : wrapped) {
    MXFTrack& track = reader->clip.tracks[w.track];
    MetadataSet* sourcePackage = find_package(packages, w.sourcePackageUID);
    CHK_ORET(sourcePackage != nullptr);
    MetadataSet* sourceTrack = find_track(*sourcePackage, w.sourceTrackID);
    CHK_ORET(sourceTrack != nullptr);
    EssenceTrack essenceTrack;
    essenceTrack.isPicture = w.isPicture;
    essenceTrack.isData = w.isData;
    uint32_t sourceTrackID = 0;
    CHK_ORET(attempt([&] {
      essenceTrack.trackNumber =
          sourceTrack->has("EssenceTrackNumber") ? static_cast<uint32_t>(sourceTrack->getUInt("EssenceTrackNumber")) : 0;
      sourceTrackID = static_cast<uint32_t>(sourceTrack->getUInt("TrackID"));
    }));
    essenceTrack.frameRate = reader->clip.frameRate;
    essenceTrack.playoutDuration = reader->clip.duration;
    essenceTrack.indexSID = data.indexSID;
    essenceTrack.bodySID = data.bodySID;
    MetadataSet* descriptor = nullptr;
    CHK_ORET(attempt([&] { descriptor = find_descriptor(*sourcePackage, sourceTrackID); }));
    CHK_ORET(descriptor != nullptr);
    if (descriptor->isA("CDCIDescriptor") || descriptor->isA("RGBADescriptor")) {
      CHK_ORET(process_cdci_descriptor(*descriptor, &track, &essenceTrack));
    } else if (descriptor->isA("WAVEPCMDescriptor")) {
      CHK_ORET(process_wav_descriptor(*descriptor, &track, &essenceTrack));
    } else if (descriptor->isA("SoundDescriptor")) {
      CHK_ORET(process_sound_descriptor(*descriptor, &track, &essenceTrack));
    } else if (!descriptor->isA("ANCDataDescriptor")) {
      LEGACY_LOG_ERROR("Unsupported file descriptor, in %s:%d\n", __FILE__, __LINE__);
      return 0;
    }
    reader->essenceReader->tracks.push_back(essenceTrack);
    lastSourcePackage = sourcePackage;
  }

  CHK_ORET(read_playout_timecode(reader, material));
  if (lastSourcePackage != nullptr && !read_source_timecodes(reader, header, *lastSourcePackage))
    LEGACY_LOG_ERROR("Failed to read source timecodes, in %s:%d\n", __FILE__, __LINE__);
  return 1;
}

// ------------------------------------------------------------ content packages

// One KLV of a content package: an element of a track the listener wants is
// read and delivered, a system item parsed, anything else passed over.
// Direct reads (inputs that cannot seek) go straight into the listener's
// buffer, and an element it gives no buffer for is passed over.
int deliver_element(MXFReader* reader, const Kl& kl, int skip, FrameListener* listener, int64_t frameNumber,
                    bool direct) {
  mxf::File* file = reader->mxfFile.get();
  if (!skip && mxf_is_gc_essence_element(&kl.key)) {
    const uint32_t trackNumber = (uint32_t{kl.key.bytes[12]} << 24) | (uint32_t{kl.key.bytes[13]} << 16) |
                                 (uint32_t{kl.key.bytes[14]} << 8) | kl.key.bytes[15];
    const int trackIndex = get_essence_track_with_track_number(reader->essenceReader->tracks, trackNumber);
    const uint32_t t = static_cast<uint32_t>(trackIndex);
    if (trackIndex >= 0 && listener != nullptr && listener->wants_element != nullptr &&
        listener->wants_element(listener, t, frameNumber)) {
      uint8_t* buffer = nullptr;
      uint64_t size = kl.len;
      if (!direct) {
        CHK_ORET(read_frame(reader, listener, trackIndex, kl.len, &buffer, &size));
      } else {
        // An element too long to deliver fails the read as it does when
        // the file can seek, rather than leaving the frame without it.
        CHK_ORET(kl.len <= kMaxElementLength);
        if (!listener->allocate_buffer(listener, t, &buffer, static_cast<uint32_t>(kl.len))) return mxf_skip(file, kl.len);
        if (!mxf_read_bytes(file, buffer, kl.len)) {
          listener->release_buffer(listener, t, &buffer);
          LEGACY_LOG_ERROR("'%s' failed, in %s:%d\n", "mxf_file_read(mxfFile, buffer, len)", __FILE__, __LINE__);
          return 0;
        }
      }
      CHK_ORET(send_frame(reader, listener, trackIndex, buffer, size, frameNumber));
      return 1;
    }
    if (trackIndex < 0 && is_system_item_key(&kl.key)) return extract_system_item_info(reader, &kl.key, kl.len, frameNumber);
  }
  return mxf_skip(file, kl.len);
}

int read_content_package(MXFReader* reader, int skip, FrameListener* listener) {
  EssenceReaderData& data = *reader->essenceReader->data;
  FileIndex* index = data.index.get();
  mxf::File* file = reader->mxfFile.get();
  const int64_t frameNumber = index->currentPosition;
  Kl kl{index->nextKey, index->nextLLen, index->nextLen, 0};
  for (;;) {
    CHK_ORET(deliver_element(reader, kl, skip, listener, frameNumber, false));
    if (!mxf_read_kl(file, &kl)) {
      CHK_ORET(mxf_file_eof(file));
      index->nextKey = UL{};
      index->nextLLen = 0;
      index->nextLen = 0;
      return 1;
    }
    index->nextKey = kl.key;
    index->nextLLen = kl.llen;
    index->nextLen = kl.len;
    if (mxf_equals_key(&kl.key, &index->startContentPackageKey)) return 1;
  }
}

// ------------------------------------------------------------ inputs that cannot seek

namespace {

int ns_at_end(MXFReader* reader) {
  NsIndex& ns = reader->essenceReader->data->nsIndex;
  CHK_ORET(mxf_file_eof(reader->mxfFile.get()));
  ns.nextKey = UL{};
  ns.nextLLen = 0;
  ns.nextLen = 0;
  ns.atEOF = 1;
  return 1;
}

void ns_set_next(NsIndex& ns, const Kl& kl) {
  ns.nextKey = kl.key;
  ns.nextLLen = kl.llen;
  ns.nextLen = kl.len;
}

// From just after a partition pack (or, for the header partition, after its
// header metadata) to the first essence key of the next partition of the
// body SID; the end of the file clears the next key.
int ns_enter_partition(MXFReader* reader, mxf::PartitionPack partition, bool metadataRead) {
  EssenceReaderData& data = *reader->essenceReader->data;
  NsIndex& ns = data.nsIndex;
  mxf::File* file = reader->mxfFile.get();
  Kl kl;
  for (;;) {
    if (data.bodySID != 0 && partition.bodySid == data.bodySID) {
      if (!mxf_read_next_nonfiller_kl(file, &kl)) return ns_at_end(reader);
      if (!metadataRead) {
        if (partition.headerByteCount != 0) {
          CHK_ORET(partition.headerByteCount >= 16u + kl.llen);
          CHK_ORET(mxf_skip(file, partition.headerByteCount - (16 + kl.llen)));
          if (!mxf_read_next_nonfiller_kl(file, &kl)) return ns_at_end(reader);
        } else {
          CHK_ORET(!mxf_is_header_metadata(&kl.key));
        }
      }
      if (partition.indexByteCount != 0 && mxf_is_index_table_segment(&kl.key)) {
        CHK_ORET(partition.indexByteCount >= 16u + kl.llen);
        CHK_ORET(mxf_skip(file, partition.indexByteCount - (16 + kl.llen)));
        if (!mxf_read_next_nonfiller_kl(file, &kl)) return ns_at_end(reader);
      }
      if (!mxf_is_partition_pack(&kl.key)) {
        CHK_ORET(mxf_is_gc_essence_element(&kl.key));
        if (!ns.started) {
          ns.startContentPackageKey = kl.key;
          ns.started = 1;
          ns.currentPosition = 0;
        }
        CHK_ORET(mxf_equals_key(&kl.key, &ns.startContentPackageKey));
        ns_set_next(ns, kl);
        return 1;
      }
      // A partition of the body SID without essence: on to the next one.
    } else {
      for (;;) {
        if (!mxf_read_kl(file, &kl)) return ns_at_end(reader);
        if (mxf_is_partition_pack(&kl.key)) break;
        CHK_ORET(mxf_skip(file, kl.len));
      }
    }
    CHK_ORET(mxf_read_partition(file, &kl, &partition));
    metadataRead = false;
  }
}

// When the next key is a partition pack, on to the essence that follows.
int ns_next_frame(MXFReader* reader) {
  NsIndex& ns = reader->essenceReader->data->nsIndex;
  if (!mxf_is_partition_pack(&ns.nextKey)) return 1;
  const Kl kl{ns.nextKey, ns.nextLLen, ns.nextLen, 0};
  mxf::PartitionPack partition;
  CHK_ORET(mxf_read_partition(reader->mxfFile.get(), &kl, &partition));
  return ns_enter_partition(reader, partition, false);
}

// One content package read forward, its elements straight into the
// listener's buffers; it ends at the next package's first key, a partition
// pack or the end of the file.
int ns_read_content_package(MXFReader* reader, int skip, FrameListener* listener) {
  EssenceReaderData& data = *reader->essenceReader->data;
  NsIndex& ns = data.nsIndex;
  mxf::File* file = reader->mxfFile.get();
  CHK_ORET(mxf_equals_key(&ns.nextKey, &ns.startContentPackageKey));
  const int64_t frameNumber = ns.currentPosition;
  Kl kl{ns.nextKey, ns.nextLLen, ns.nextLen, 0};
  uint64_t count = 0;
  for (;;) {
    count += 16 + kl.llen + kl.len;
    CHK_ORET(deliver_element(reader, kl, skip, listener, frameNumber, true));
    if (!mxf_read_kl(file, &kl)) {
      CHK_ORET(ns_at_end(reader));
      break;
    }
    if (mxf_equals_key(&kl.key, &ns.startContentPackageKey) || mxf_is_partition_pack(&kl.key)) {
      ns_set_next(ns, kl);
      break;
    }
  }
  // Packages of variable-size essence differ in size: the first one's is kept.
  if (ns.contentPackageLen == 0) ns.contentPackageLen = count;
  return 1;
}

int ns_step(MXFReader* reader, int skip, FrameListener* listener) {
  NsIndex& ns = reader->essenceReader->data->nsIndex;
  CHK_ORET(ns_next_frame(reader));
  if (!mxf_equals_key(&ns.nextKey, &ns.startContentPackageKey) || ns.atEOF) return -1;
  CHK_ORET(ns_read_content_package(reader, skip, listener));
  ns.currentPosition += 1;
  CHK_ORET(ns_next_frame(reader));
  return 1;
}

int ns_position_at_frame(MXFReader*, int64_t) {
  LEGACY_LOG_ERROR("'%s' failed, in %s:%d\n", "mxf_file_is_seekable(mxfFile)", __FILE__, __LINE__);
  return 0;
}
int ns_read_next_frame(MXFReader* reader, FrameListener* listener) { return ns_step(reader, 0, listener); }
int ns_skip_next_frame(MXFReader* reader) { return ns_step(reader, 1, nullptr); }
int64_t ns_get_next_frame_number(MXFReader* reader) { return reader->essenceReader->data->nsIndex.currentPosition; }
int64_t ns_get_last_written_frame_number(MXFReader* reader) { return reader->clip.duration == 0 ? 1 : -1; }

}  // namespace

// ------------------------------------------------------------ essence reader operations

namespace {

EssenceReaderData& data_of(MXFReader* reader) { return *reader->essenceReader->data; }

bool at_end_of_essence(const FileIndex& index) {
  return index.currentPosition < 0 || !mxf_equals_key(&index.nextKey, &index.startContentPackageKey);
}

void op1a_close(MXFReader* reader) {
  EssenceReaderData& data = data_of(reader);
  data.headerMetadata.reset();
  data.headerPartition.reset();
  data.index.reset();
  data.partitions.clear();
}

int op1a_position_at_frame(MXFReader* reader, int64_t frameNumber) {
  EssenceReaderData& data = data_of(reader);
  if (!set_position(reader->mxfFile.get(), data.index.get(), frameNumber)) {
    LEGACY_LOG_ERROR("'%s' failed, in %s:%d\n", "set_position(mxfFile, data->index, frameNumber)", __FILE__, __LINE__);
    return 0;
  }
  return 1;
}

int op1a_read_next_frame(MXFReader* reader, FrameListener* listener) {
  FileIndex& index = *data_of(reader).index;
  if (at_end_of_essence(index)) return -1;
  CHK_ORET(set_position(reader->mxfFile.get(), &index, index.currentPosition));
  if (at_end_of_essence(index)) return -1;
  CHK_ORET(read_content_package(reader, 0, listener));
  index.currentPosition += 1;
  return 1;
}

int op1a_skip_next_frame(MXFReader* reader) {
  FileIndex& index = *data_of(reader).index;
  if (at_end_of_essence(index)) return -1;
  CHK_ORET(set_position(reader->mxfFile.get(), &index, index.currentPosition + 1));
  return at_end_of_essence(index) ? -1 : 1;
}

int64_t op1a_get_next_frame_number(MXFReader* reader) {
  const FileIndex* index = data_of(reader).index.get();
  return index != nullptr ? index->currentPosition : -1;
}

int64_t op1a_get_last_written_frame_number(MXFReader* reader) {
  if (!data_of(reader).index) return -1;
  const FileIndex& index = *data_of(reader).index;
  const int64_t duration = reader->clip.duration;
  if (duration == 0) return 1;
  if (index.isComplete) return index.duration - 1;
  const PartitionIndexEntry* only = nullptr;
  int count = 0;
  for (const PartitionIndexEntry& e : index.partitionIndex) {
    if (e.partition->bodySid == index.bodySID) {
      only = &e;
      ++count;
    }
  }
  if (count == 1 && only->essenceStartPos >= 0 && index.contentPackageLen != 0) {
    const int64_t size = mxf_file_size(reader->mxfFile.get());
    if (size < only->essenceStartPos) return -1;
    int64_t last = (size - only->essenceStartPos) / static_cast<int64_t>(index.contentPackageLen) + only->firstFrame - 1;
    if (duration > 0) last = std::min(last, duration - 1);
    return last;
  }
  return -1;
}

void* op1a_get_header_metadata(MXFReader* reader) { return data_of(reader).headerMetadata.get(); }
int op1a_have_footer_metadata(MXFReader* reader) { return data_of(reader).haveFooterMetadata; }
int op1a_set_frame_rate(MXFReader*, const Rational*) { return 0; }

}  // namespace

int op1a_initialise_reader(MXFReader* reader, std::shared_ptr<mxf::PartitionPack> headerPartition) {
  EssenceReader& essence = *reader->essenceReader;
  essence.close = op1a_close;
  essence.position_at_frame = op1a_position_at_frame;
  essence.skip_next_frame = op1a_skip_next_frame;
  essence.read_next_frame = op1a_read_next_frame;
  essence.get_next_frame_number = op1a_get_next_frame_number;
  essence.get_last_written_frame_number = op1a_get_last_written_frame_number;
  essence.get_header_metadata = op1a_get_header_metadata;
  essence.have_footer_metadata = op1a_have_footer_metadata;
  essence.set_frame_rate = op1a_set_frame_rate;
  essence.data = std::make_unique<EssenceReaderData>();
  EssenceReaderData& data = *essence.data;
  data.headerPartition = headerPartition;
  mxf::File* file = reader->mxfFile.get();

  if (!reader->isSeekable) {
    // The header partition's own metadata, then forward to the first
    // content package.
    if (!headerPartition->isClosed()) LEGACY_LOG_WARN("Header partition is not closed, in %s:%d\n", __FILE__, __LINE__);
    if (!headerPartition->isComplete()) LEGACY_LOG_WARN("Header partition is incomplete, in %s:%d\n", __FILE__, __LINE__);
    CHK_ORET(process_metadata(reader, *headerPartition));
    if (reader->noEssence) return 1;
    essence.position_at_frame = ns_position_at_frame;
    essence.skip_next_frame = ns_skip_next_frame;
    essence.read_next_frame = ns_read_next_frame;
    essence.get_next_frame_number = ns_get_next_frame_number;
    essence.get_last_written_frame_number = ns_get_last_written_frame_number;
    CHK_ORET(ns_enter_partition(reader, *headerPartition, true));
    return 1;
  }
  CHK_ORET(get_file_partitions(file, headerPartition, &data.partitions));
  std::shared_ptr<mxf::PartitionPack> withMetadata;
  for (auto it = data.partitions.rbegin(); it != data.partitions.rend(); ++it) {
    if ((*it)->headerByteCount != 0) {
      withMetadata = *it;
      break;
    }
  }
  if (!withMetadata) {
    LEGACY_LOG_ERROR("No partition with header metadata found, in %s:%d\n", __FILE__, __LINE__);
    return 0;
  }
  if (!withMetadata->isClosed()) LEGACY_LOG_WARN("No closed partition with header metadata found, in %s:%d\n", __FILE__, __LINE__);
  if (!withMetadata->isComplete()) LEGACY_LOG_WARN("No complete partition with header metadata found, in %s:%d\n", __FILE__, __LINE__);
  Kl kl;
  CHK_ORET(mxf_file_seek(file, withMetadata->thisPartition));
  CHK_ORET(mxf_read_kl(file, &kl));
  CHK_ORET(mxf_skip(file, kl.len));
  CHK_ORET(process_metadata(reader, *withMetadata));
  if (withMetadata->kind == mxf::PartitionKind::Footer) data.haveFooterMetadata = 1;
  if (reader->noEssence) return 1;

  CHK_ORET(create_index(file, data.partitions, data.indexSID, data.bodySID, &data.index));
  CHK_ORET(set_position(file, data.index.get(), 0));
  build_index_segment_list(file, data.index.get(), data.partitions);
  if (reader->clip.duration == 0 || reader->clip.duration == -1) {
    const int64_t estimate = duration_from_index_segments(file, *data.index);
    if (estimate >= 0) reader->clip.duration = estimate;
  }
  return 1;
}

}  // namespace vorlan::op1a::legacy
