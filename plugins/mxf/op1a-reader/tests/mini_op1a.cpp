/*
 * Builds small MXF files in memory from a set of options, so that tests can choose layouts, sizes
 * and damage freely. Builder turns the options into header metadata and into one content package
 * per frame; build() joins the packages into the essence, derives the index from their offsets,
 * and then lays out header, body and footer partitions and the random index pack. Partition sizes
 * have to be known before the offsets that refer to them, so packs are measured first and
 * serialized again once the offsets are filled in. The fuzzing helpers choose options from input
 * bytes and overwrite bytes of the finished file.
 */
#include "mini_op1a.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/operational_pattern.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/mxf/rip.h"

namespace vorlan::op1a::test {

// Reads data[0] to data[2], so the caller must supply at least three bytes. Frames come out as 1
// to 4 and the single sound track has 1 to 3 channels. The low five bits of data[1] are switches:
// 0x09, for example, gives a constant-size file with a system item, and bit 16 takes the pack
// away.
void layoutFromBytes(const uint8_t* data, uint32_t systemItemBytes, MiniOp1a& options) {
  options.frames = 1 + data[0] % 4;
  options.constantSize = data[1] & 1;
  options.repeatIndexInFooter = data[1] & 2;
  options.fillBetweenElements = data[1] & 4;
  options.systemItemBytes = (data[1] & 8) ? systemItemBytes : 0;
  options.withPack = !(data[1] & 16);
  options.soundChannels = {1 + data[2] % 3};
}

// Input that already starts with a header partition key is used as the whole file, so a real file
// can serve as a seed; the layout callback is not called then. Other input picks a layout and
// patches the file built from it. The options are left describing what the caller should try to
// read.
std::vector<uint8_t> fuzzedOp1a(const uint8_t* data, size_t size, MiniOp1a& options,
                                const std::function<void(MiniOp1a&)>& layout) {
  if (size >= 16 && mxf::isHeaderPartitionKey(mxf::UL::fromBytes(data))) {
    options.frames = 3;
    return {data, data + size};
  }
  layout(options);
  std::vector<uint8_t> file = buildMiniOp1a(options);
  // Each three bytes from the fifth on are one patch: a big-endian position and the new value. The
  // factor from data[3] lets 16-bit positions reach further into the file, and the remainder keeps
  // them inside it. With data[3] = 2, the bytes 01 00 ff put 0xff at 256 * 3 = 768, modulo the
  // file size.
  for (size_t i = 4; i + 2 < size; i += 3) {
    const size_t at = ((size_t{data[i]} << 8) | data[i + 1]) * (1 + data[3] % 8) % file.size();
    file[at] = data[i + 2];
  }
  return file;
}
namespace {

using mxf::UL;
using mxf::ul;

// The last four bytes of an essence element key are the track number that the source package's
// track must carry: 15 01 06 01 here is the 0x15010601 set in metadata().
const UL kPictureKey = ul({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x06, 0x01});
const UL kDataKey = ul({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01});
// Track t counts from 0 and the key's last byte from 1, which matches the track number 0x16010101
// + t.
UL soundKey(int t) {
  return ul({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x16, 0x01, 0x01,
             static_cast<uint8_t>(t + 1)});
}
const UL kSystemPack = ul({0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00});
const UL kPackageSet = ul({0x06, 0x0e, 0x2b, 0x34, 0x02, 0x43, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x04, 0x01, 0x02, 0x01});
const UL kDnxContainer = ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x11, 0x01, 0x00});
const UL kDnxCoding = ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x71, 0x01, 0x00, 0x00});
const UL kBwfContainer = ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x06, 0x01, 0x00});
const UL kAncContainer = ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x09, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x0e, 0x00, 0x00});
// The kind is 1 for picture, 2 for sound and 3 for data tracks.
UL dataDef(uint8_t kind) { return ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, kind, 0, 0, 0}); }
const UL kTimecodeDef = ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00});

// Holds the options by reference, so they must outlive it. The header is bound to the model and
// therefore has to be declared after it. metadata() adds its sets to the header, so it is called
// once per Builder.
struct Builder {
  const MiniOp1a& o;
  mxf::DataModel model;
  mxf::HeaderMetadata header{model};
  uint8_t nextUuid = 1;
  const mxf::MetadataSet* materialPackage = nullptr;

  mxf::Umid materialId{}, sourceId{};

  // An override counts only when it is exactly 16 bytes long; otherwise the DNxHD label is used.
  // build() puts the same label into the partition packs, which keeps them in step with the
  // descriptor.
  UL pictureContainer() const { return o.pictureContainer.size() == 16 ? UL::fromBytes(o.pictureContainer.data()) : kDnxContainer; }
  UL pictureCoding() const { return o.pictureCoding.size() == 16 ? UL::fromBytes(o.pictureCoding.data()) : kDnxCoding; }

  // Creates the track, its sequence and the sequence's one component, and links them from the
  // inside out. The sequence and the component get the same length, which is -1 when the duration
  // is to be unknown.
  mxf::MetadataSet& track(mxf::MetadataSet& package, uint32_t id, uint32_t number, const UL& def, bool timecode) {
    auto& t = header.create("TimelineTrack");
    t.setUInt("TrackID", id);
    t.setUInt("EssenceTrackNumber", number);
    t.setRational("EditRate", {25, 1});
    t.setInt("Origin", 0);
    auto& seq = header.create("Sequence");
    seq.setUL("ComponentDataDefinition", def);
    const int64_t length = o.durationUnknown ? -1 : o.frames;
    seq.setInt("ComponentLength", length);
    if (timecode) {
      auto& tc = header.create("Timecode");
      tc.setUL("ComponentDataDefinition", def);
      tc.setInt("ComponentLength", length);
      tc.setInt("StartTimecode", o.startTimecode);
      tc.setUInt("FramesPerSecond", 25);
      tc.setBool("DropFrame", false);
      seq.appendRef("ComponentObjects", tc);
    } else {
      auto& clip = header.create("SourceClip");
      clip.setUL("ComponentDataDefinition", def);
      clip.setInt("ComponentLength", length);
      clip.setInt("StartPosition", 0);
      // The material package's clip points at the track with the same ID in the source package,
      // which works because both packages number their tracks alike. The source package's clip has
      // a zero package ID and track 0, which ends the chain.
      if (o.packageReferences) {
        const bool material = &package == materialPackage;
        clip.setUmid("SourcePackageID", material ? sourceId : mxf::Umid{});
        clip.setUInt("SourceTrackID", material ? id : 0);
      }
      seq.appendRef("ComponentObjects", clip);
    }
    t.setRef("TrackSegment", seq);
    package.appendRef("PackageTracks", t);
    return t;
  }

  std::vector<uint8_t> metadata() {
    auto& preface = header.create("Preface");
    UL pattern = mxf::kOp1aLabel;
    // build() changes the same byte in the partition packs, so metadata and partitions state one
    // pattern.
    if (o.op1b) pattern.bytes[12] = 0x02;
    preface.setUL("OperationalPattern", pattern);
    auto& storage = header.create("ContentStorage");
    preface.setRef("ContentStorageObject", storage);
    auto& material = header.create("MaterialPackage");
    auto& source = header.create("SourcePackage");
    storage.appendRef("Packages", material);
    storage.appendRef("Packages", source);
    // Has to be set before the track() calls below, which compare against it to tell the two
    // packages apart.
    materialPackage = &material;
    if (o.packageReferences) {
      // One differing byte is enough to keep the two package IDs apart and both of them nonzero.
      materialId[31] = 1;
      sourceId[31] = 2;
      material.setUmid("PackageID", materialId);
      source.setUmid("PackageID", sourceId);
      auto& data = header.create("EssenceData");
      data.setUmid("LinkedPackageID", sourceId);
      data.setUInt("EssenceStreamID", 1);
      data.setUInt("IndexStreamID", 2);
      storage.appendRef("EssenceDataObjects", data);
    }
    // Both packages get the same track IDs: 1 for time code, 2 for picture, 3 onwards for sound
    // and 20 for data. Only the source package's numbers match the element keys; the material
    // package has 0, or small ordinals for picture and sound when materialTrackNumbers is set.
    for (auto* p : {&material, &source}) {
      const bool numbered = p == &source || o.materialTrackNumbers;
      track(*p, 1, 0, kTimecodeDef, true);
      track(*p, 2, p == &source ? 0x15010601 : numbered ? 1 : 0, dataDef(0x01), false);
      for (size_t t = 0; t < o.soundChannels.size(); ++t)
        track(*p, 3 + static_cast<uint32_t>(t),
              p == &source ? 0x16010101 + static_cast<uint32_t>(t) : numbered ? 1 + static_cast<uint32_t>(t) : 0,
              dataDef(0x02), false);
      if (o.ancTrack) track(*p, 20, p == &source ? 0x17010201 : 0, dataDef(0x03), false);
    }
    auto& multiple = header.create("MultipleDescriptor");
    multiple.setRational("SampleRate", {25, 1});
    auto& picture = header.create("CDCIDescriptor");
    // The linked track ID ties each descriptor to its track, so these IDs must follow the ones
    // given to track() above.
    picture.setUInt("LinkedTrackID", 2);
    picture.setRational("SampleRate", {25, o.pictureRateDenominator});
    picture.setUL("ContainerFormat", pictureContainer());
    picture.setUL("PictureCompression", pictureCoding());
    if (o.packageReferences) picture.setRational("ImageAspectRatio", {16, 9});
    picture.setUInt("StoredWidth", 1920);
    picture.setUInt("StoredHeight", 1080);
    picture.setUInt("FrameLayout", 0);
    picture.setUInt("ComponentDepth", 8);
    picture.setUInt("HorizontalSubsampling", 2);
    multiple.appendRef("FileDescriptors", picture);
    for (size_t t = 0; t < o.soundChannels.size(); ++t) {
      auto& sound = header.create("WAVEPCMDescriptor");
      sound.setUInt("LinkedTrackID", 3 + t);
      sound.setRational("SampleRate", {25, 1});
      sound.setUL("ContainerFormat", kBwfContainer);
      sound.setRational("AudioSampleRate", {48000, 1});
      sound.setUInt("ChannelCount", static_cast<uint64_t>(o.soundChannels[t]));
      sound.setUInt("QuantizationBits", 24);
      // 24-bit samples take 3 bytes per channel, and 48000 of them a second make 144000 bytes. Two
      // channels give a block of 6 bytes and 288000 bytes a second.
      sound.setUInt("BlockAlign", static_cast<uint64_t>(3 * o.soundChannels[t]));
      sound.setUInt("AverageBytesPerSecond", static_cast<uint64_t>(144000 * o.soundChannels[t]));
      if (o.soundCompression.size() == 16) sound.setUL("SoundCompression", UL::fromBytes(o.soundCompression.data()));
      multiple.appendRef("FileDescriptors", sound);
    }
    if (o.ancTrack) {
      auto& anc = header.create("ANCDataDescriptor");
      anc.setUInt("LinkedTrackID", 20);
      anc.setRational("SampleRate", {25, 1});
      anc.setUL("ContainerFormat", kAncContainer);
      multiple.appendRef("FileDescriptors", anc);
    }
    source.setRef("EssenceDescription", multiple);
    return header.serialize();
  }

  // The length field takes 4 bytes, so a value starts 20 bytes after its key begins. The optional
  // fill item follows the last element of a package too, and so counts towards the package's size.
  void element(std::vector<uint8_t>& out, const UL& key, const std::vector<uint8_t>& value) {
    mxf::appendKl(out, key, value.size(), 4);
    out.insert(out.end(), value.begin(), value.end());
    if (o.fillBetweenElements) mxf::appendFill(out, 40);
  }

  // Elements come in a fixed order: system item, picture, sound tracks, data. build() relies on it
  // when it pairs sound and data elements with slices.
  std::vector<uint8_t> contentPackage(int f) {
    std::vector<uint8_t> out;
    if (o.systemItemBytes) element(out, o.withPack ? kSystemPack : kPackageSet, std::vector<uint8_t>(o.systemItemBytes, 0));
    // The length states the hole as well, but only pictureBytes are stored. The hole is put in at
    // the end of the essence, so the picture must be the last element there: one frame, no sound
    // and no data track.
    if (o.pictureHole != 0 && f == 0) {
      mxf::appendKl(out, kPictureKey, o.pictureBytes + o.pictureHole, 9);
      out.insert(out.end(), o.pictureBytes, static_cast<uint8_t>(f + 1));
    } else if (o.pictures.empty())
      element(out, kPictureKey, std::vector<uint8_t>(o.pictureBytes, static_cast<uint8_t>(f + 1)));
    else
      element(out, kPictureKey, o.pictures[static_cast<size_t>(f) % o.pictures.size()]);
    for (size_t t = 0; t < o.soundChannels.size(); ++t) {
      // 48000 samples at 25 frames a second are 1920 per frame; with two channels that is 11520
      // bytes.
      std::vector<uint8_t> pcm(1920 * 3 * static_cast<size_t>(o.soundChannels[t]));
      // The pattern differs by position, track and frame, so a read from the wrong place shows up.
      // Byte 5 of track 0 in frame 1 is 5 * 7 + 1 = 36.
      for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7 + t * 13 + f);
      // Only the first track can be replaced. Per-frame elements win over the single soundElement,
      // and are reused in turn when there are more frames than elements.
      if (t == 0 && !o.soundFrames.empty())
        element(out, soundKey(0), o.soundFrames[static_cast<size_t>(f) % o.soundFrames.size()]);
      else
        element(out, soundKey(static_cast<int>(t)), t == 0 && !o.soundElement.empty() ? o.soundElement : pcm);
    }
    if (o.ancTrack) element(out, kDataKey, o.ancElement);
    return out;
  }
};

}  // namespace

namespace {

// The file, with where the picture's hole belongs (the end of the essence).
std::vector<uint8_t> build(const MiniOp1a& o, size_t& holeAt) {
  Builder b{o};
  std::vector<uint8_t> metadata = b.metadata();
  // The fill becomes part of the metadata bytes, so headerByteCount includes it and a header
  // repeated in the footer carries it too.
  if (o.headerFill != 0) mxf::appendFill(metadata, o.headerFill, mxf::kFillKey, 4);

  std::vector<uint8_t> essence;
  std::vector<uint64_t> offsets;
  // Per frame: where each sound element begins, then the data element.
  std::vector<std::vector<uint32_t>> elementsAt;
  for (int f = 0; f < o.frames; ++f) {
    offsets.push_back(essence.size());
    const auto cp = b.contentPackage(f);
    elementsAt.emplace_back();
    // Steps from key to key by the decoded lengths. Byte 12 of the key tells sound (0x16) and data
    // (0x17) from the rest, so system items, pictures and fill are passed over. A picture with a
    // hole states more bytes than the package holds, which simply ends the loop.
    for (size_t at = 0; at < cp.size();) {
      const mxf::BerLength ber = mxf::decodeBer(cp.data() + at + 16, cp.size() - at - 16);
      if (cp[at + 12] == 0x16 || cp[at + 12] == 0x17) elementsAt.back().push_back(static_cast<uint32_t>(at));
      at += 16 + ber.size + ber.value;
    }
    essence.insert(essence.end(), cp.begin(), cp.end());
  }
  // The slices' offsets per frame, and the delta entries of frame 0: picture,
  // sound elements, data element (in the last sound element's slice).
  const bool sliced = !o.soundSlices.empty();
  // One slice number per sound element, starting at 1 and rising by at most one from element to
  // element, since slice n is looked up at position n - 1. The picture has slice 0.
  std::vector<uint8_t> sliceOf(o.soundSlices);
  if (sliced && o.ancTrack) sliceOf.push_back(sliceOf.back());
  std::vector<std::vector<uint32_t>> slices(elementsAt.size());
  std::vector<mxf::DeltaEntry> deltas;
  if (sliced) {
    deltas.push_back({0, 0, 0});
    for (size_t f = 0; f < elementsAt.size(); ++f)
      for (size_t e = 0; e < sliceOf.size(); ++e)
        if (e == 0 || sliceOf[e] != sliceOf[e - 1]) slices[f].push_back(elementsAt[f][e]);
    // A delta is the element's distance from the start of its slice. Slices {1, 1, 2} give 0 for
    // the first and third elements and the first element's full size for the second. The deltas
    // come from frame 0 but serve all frames, so elements ahead of another in the same slice must
    // keep their size.
    for (size_t e = 0; e < sliceOf.size(); ++e)
      deltas.push_back({0, sliceOf[e], elementsAt[0][e] - slices[0][size_t(sliceOf[e] - 1)]});
  }
  // Index segments of at most 4096 entries each (one segment's entry array
  // has a 16-bit length).
  std::vector<uint8_t> index;
  // A constant-size index has no entries, so one segment covers any number of frames. Otherwise
  // 5000 frames give segments of 4096 and 904.
  const int perSegment = o.constantSize ? o.frames : 4096;
  for (int first = 0; first < o.frames; first += perSegment) {
    mxf::IndexTableSegment segment;
    segment.editRate = {25, 1};
    segment.indexSid = 2;
    segment.bodySid = 1;
    segment.instanceId[0] = 0x42;
    // The segment's number goes into its instance ID so that segments of one file differ.
    segment.instanceId[1] = static_cast<uint8_t>(first / perSegment);
    segment.instanceId[2] = static_cast<uint8_t>(first / perSegment >> 8);
    segment.startPosition = first;
    segment.duration = std::min(perSegment, o.frames - first);
    if (o.constantSize) {
      // The division gives the true unit size only when all content packages are equally long. A
      // zero leaves the reader to measure the package itself.
      segment.editUnitByteCount =
          o.unsizedIndex ? 0 : static_cast<uint32_t>(essence.size() / static_cast<size_t>(o.frames));
    } else {
      if (sliced) {
        segment.sliceCount = o.soundSlices.back();
        segment.deltaEntries = deltas;
      }
      // Offsets count from the start of the essence, not of the file, so the index stays valid
      // wherever the body partition lands.
      for (int f = first; f < first + segment.duration; ++f)
        segment.addEntry({0, 0, 0x80, offsets[f]}, sliced ? slices[f].data() : nullptr);
    }
    const auto value = mxf::indexTableSegmentValue(segment);
    mxf::appendKl(index, mxf::kIndexTableSegmentKey, value.size(), 4);
    index.insert(index.end(), value.begin(), value.end());
  }

  mxf::PartitionPack header;
  header.kind = mxf::PartitionKind::Header;
  header.status = mxf::PartitionStatus::ClosedComplete;
  header.majorVersion = 1;
  header.minorVersion = 3;
  header.kagSize = 1;
  header.operationalPattern = mxf::kOp1aLabel;
  if (o.op1b) header.operationalPattern.bytes[12] = 0x02;
  header.essenceContainers = {b.pictureContainer()};
  header.headerByteCount = metadata.size();
  // The pack is serialized here only for its size. Its offsets are still unset, which is harmless
  // because they are fixed-width fields.
  const size_t headerPackSize = mxf::partitionPackKlv(header).size();
  mxf::PartitionPack body = header;
  body.kind = mxf::PartitionKind::Body;
  body.headerByteCount = 0;
  body.thisPartition = headerPackSize + metadata.size();
  body.previousPartition = 0;
  body.bodySid = 1;
  body.indexSid = o.repeatIndexInFooter ? 2 : 0;
  body.indexByteCount = o.repeatIndexInFooter ? index.size() : 0;
  const size_t bodyPackSize = mxf::partitionPackKlv(body).size();
  mxf::PartitionPack footer = header;
  footer.kind = mxf::PartitionKind::Footer;
  footer.headerByteCount = 0;
  // The hole is counted here although the returned bytes do not contain it; the footer's place is
  // right once the hole has been written.
  footer.thisPartition = body.thisPartition + bodyPackSize + body.indexByteCount + essence.size() + o.pictureHole;
  footer.previousPartition = body.thisPartition;
  footer.indexSid = 2;
  footer.indexByteCount = index.size();
  footer.bodySid = 0;
  footer.footerPartition = footer.thisPartition;
  if (o.repeatHeaderInFooter) footer.headerByteCount = metadata.size();
  // Known only now, after the header and body packs were measured; both are serialized again below
  // with the final value.
  header.footerPartition = body.footerPartition = footer.thisPartition;

  std::vector<uint8_t> file = mxf::partitionPackKlv(header);
  file.insert(file.end(), metadata.begin(), metadata.end());
  const auto bodyPack = mxf::partitionPackKlv(body);
  file.insert(file.end(), bodyPack.begin(), bodyPack.end());
  if (o.repeatIndexInFooter) file.insert(file.end(), index.begin(), index.end());
  file.insert(file.end(), essence.begin(), essence.end());
  holeAt = file.size();
  const auto footerPack = mxf::partitionPackKlv(footer);
  file.insert(file.end(), footerPack.begin(), footerPack.end());
  if (o.repeatHeaderInFooter) file.insert(file.end(), metadata.begin(), metadata.end());
  file.insert(file.end(), index.begin(), index.end());
  // Pairs of body stream ID and partition offset, in file order; header and footer carry no
  // essence and have ID 0.
  const auto rip = mxf::ripKlv({{0, 0}, {1, body.thisPartition}, {0, footer.thisPartition}});
  file.insert(file.end(), rip.begin(), rip.end());
  return file;
}

}  // namespace

// Drops the hole's position, so the bytes match their stated offsets only when pictureHole is 0.
// Files with a hole go through writeMiniOp1a.
std::vector<uint8_t> buildMiniOp1a(const MiniOp1a& o) {
  size_t holeAt = 0;
  return build(o, holeAt);
}

void writeMiniOp1a(const MiniOp1a& o, const std::filesystem::path& path) {
  size_t holeAt = 0;
  const std::vector<uint8_t> file = build(o, holeAt);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(holeAt));
  // Seeking past the end and writing on leaves a gap that reads as zeros, so a picture of 4 GiB
  // needs no such buffer in memory.
  out.seekp(static_cast<std::streamoff>(o.pictureHole), std::ios::cur);
  out.write(reinterpret_cast<const char*>(file.data() + holeAt), static_cast<std::streamsize>(file.size() - holeAt));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace vorlan::op1a::test
