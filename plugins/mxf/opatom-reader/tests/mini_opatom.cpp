/*
 * Builds small OP-Atom files in memory from the settings of a MiniOpAtom and writes them to a
 * folder. Builder turns the settings into header metadata, a chain of packages from material to
 * file to tape, and the build functions wrap it in partitions, adding essence, index and footer
 * for a track file but not for the AAF companion. Every file is built on its own, yet the files of
 * a clip belong together because their package ids are computed from the same settings. Essence
 * bytes follow fixed patterns, so a test can compute what a reader must return.
 */
#include "mini_opatom.h"

#include <algorithm>
#include <fstream>

#include "trv/glue/timecode.h"
#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/operational_pattern.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/mxf/rip.h"

namespace vorlan::opatom::test {
namespace {

using mxf::MetadataSet;
using mxf::UL;
using mxf::ul;

const UL kPictureKey = ul({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0e, 0x04, 0x03, 0x01, 0x15, 0x01, 0x06, 0x01});
const UL kSoundKey = ul({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x16, 0x01, 0x02, 0x01});
const UL kDnxCoding = ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0e, 0x04, 0x02, 0x01, 0x02, 0x04, 0x01, 0x00});
// Goes into the picture descriptor and also into the partition's list of essence containers, so
// the two agree. The sound label below is used the same way.
const UL kDnxContainer = ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x11, 0x02, 0x00});
const UL kBwfContainer = ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x06, 0x02, 0x00});
UL dataDef(uint8_t kind) { return ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02, kind, 0, 0, 0}); }
// Stands in both the preface and the header partition of the AAF companion; the track files use
// mxf::kOpAtomLabel in both places instead.
const UL kAafKlvLabel = ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0e, 0x04, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00});
const UL kTimecodeDef = ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00});

// Bytes of one sample of sound file t.
int32_t soundBytes(const MiniOpAtom& o, int t) {
  // A soundBits list shorter than soundChannels is allowed: files past its end get 3 bytes. With
  // {16} and two sound files, the first has 2 bytes a sample and the second 3.
  return static_cast<size_t>(t) < o.soundBits.size() ? o.soundBits[static_cast<size_t>(t)] / 8 : 3;
}

// Depends on the clip number and n alone, so files built separately name the same packages. n is 1
// for the material package, 2 for the tape and 10 + t + 1 for a file package: 10 for the picture,
// 11 for the first sound file.
mxf::Umid umid(uint8_t clip, uint8_t n) {
  mxf::Umid u{};
  u[0] = 0x06;
  u[30] = clip;
  u[31] = n;
  return u;
}

// Keeps a reference to the settings, which must outlive it. header is constructed from model, so
// model has to stay declared before it. The build functions make a new Builder for each metadata()
// call, as the sets gather in header.
struct Builder {
  const MiniOpAtom& o;
  int track;
  mxf::DataModel model;
  mxf::HeaderMetadata header{model};

  // Hangs segment into a new sequence, that into a new track, and the track into package. length
  // is the sequence's own and may differ from the segment's: the 120-hour case puts 10800000 here
  // over a clip of 4 frames. The edit rate stays 25/1 whatever pictureRateDenominator says.
  void addTrack(MetadataSet& package, uint32_t id, const UL& def, int64_t length, const MetadataSet* segment) {
    auto& t = header.create("TimelineTrack");
    t.setUInt("TrackID", id);
    t.setUInt("EssenceTrackNumber", 0);
    t.setRational("EditRate", {25, 1});
    t.setInt("Origin", 0);
    auto& seq = header.create("Sequence");
    seq.setUL("ComponentDataDefinition", def);
    seq.setInt("ComponentLength", length);
    seq.appendRef("ComponentObjects", *segment);
    t.setRef("TrackSegment", seq);
    package.appendRef("PackageTracks", t);
  }

  // One link of the package chain: source names the package the material comes from, and start is
  // the position in it. An all-zero source, as the tape's clips have, ends the chain.
  MetadataSet& clip(const UL& def, int64_t length, int64_t start, const mxf::Umid& source) {
    auto& c = header.create("SourceClip");
    c.setUL("ComponentDataDefinition", def);
    c.setInt("ComponentLength", length);
    c.setInt("StartPosition", start);
    c.setUmid("SourcePackageID", source);
    c.setUInt("SourceTrackID", 1);
    return c;
  }

  // The essence descriptor of track t (-1 the picture, k sound file k).
  MetadataSet& descriptor(int t) {
    if (t < 0) {
      auto& d = header.create("CDCIDescriptor");
      // Only this rate follows pictureRateDenominator. At 1000000 it is 25/1000000, one picture in
      // 40000 seconds, while the tracks still say 25/1.
      d.setRational("SampleRate", {25, o.pictureRateDenominator});
      d.setUL("ContainerFormat", kDnxContainer);
      d.setUL("PictureCompression", kDnxCoding);
      d.setUInt("DisplayWidth", 1920);
      d.setUInt("DisplayHeight", 1080);
      d.setUInt("StoredWidth", 1920);
      d.setUInt("StoredHeight", 1080);
      d.setUInt("FrameLayout", 0);
      d.setUInt("ComponentDepth", 8);
      d.setUInt("HorizontalSubsampling", 2);
      if (o.imageStartOffset != 0) d.setUInt("ImageStartOffset", o.imageStartOffset);
      return d;
    }
    auto& d = header.create("WAVEPCMDescriptor");
    const int32_t channels = o.soundChannels[static_cast<size_t>(t)];
    const int32_t bytes = soundBytes(o, t);
    // This is the rate of edit units, not of samples; the sample rate goes into AudioSampleRate
    // below.
    d.setRational("SampleRate", {25, 1});
    d.setUL("ContainerFormat", kBwfContainer);
    d.setRational("AudioSampleRate", {o.soundRate, 1});
    d.setUInt("ChannelCount", static_cast<uint64_t>(channels));
    d.setUInt("QuantizationBits", static_cast<uint64_t>(8 * bytes));
    // For two channels of 24 bits this is 3 * 2 = 6, and the next line gives 6 * 48000 = 288000.
    d.setUInt("BlockAlign", static_cast<uint64_t>(bytes * channels));
    d.setUInt("AverageBytesPerSecond", static_cast<uint64_t>(bytes * channels * o.soundRate));
    return d;
  }

  // One track file's header (track -1 the picture, k sound file k), or
  // with locators the AAF companion's: every track's file package, each
  // descriptor locating its file by locators[i] (picture first).
  std::vector<uint8_t> metadata(const std::vector<std::string>* locators = nullptr) {
    const int64_t frames = o.frames;
    const int tracks = 1 + static_cast<int>(o.soundChannels.size());
    // References from create() are held here across later create() calls, so this code needs them
    // to stay valid as the header grows.
    auto& preface = header.create("Preface");
    preface.setUL("OperationalPattern", locators ? kAafKlvLabel : mxf::kOpAtomLabel);
    auto& storage = header.create("ContentStorage");
    preface.setRef("ContentStorageObject", storage);
    auto& material = header.create("MaterialPackage");
    material.setUmid("PackageID", umid(o.clipNumber, 1));
    storage.appendRef("Packages", material);
    // Without locators the loop runs once, for this file's own track. With them it covers the
    // whole clip: two sound files make tracks 3, and t runs from -1 to 1.
    const int first = locators ? -1 : track, last = locators ? tracks - 2 : track;
    for (int t = first; t <= last; ++t) {
      const UL def = dataDef(t < 0 ? 0x01 : 0x02);
      const uint8_t own = static_cast<uint8_t>(10 + t + 1);
      // The companion's tracks share one material package and need different ids, t + 2, so 1 for
      // the picture and 2 for the first sound file. A track file has a single material track, with
      // id 1.
      addTrack(material, locators ? static_cast<uint32_t>(t + 2) : 1u, def, o.materialLength < 0 ? frames : o.materialLength,
               &clip(def, frames, 0, umid(o.clipNumber, own)));
      auto& file = header.create("SourcePackage");
      file.setUmid("PackageID", umid(o.clipNumber, own));
      // The file package's clip starts fileStartPosition frames into the tape, so the first
      // frame's time code is tapeStart plus that: 900000 + 250 = 900250.
      addTrack(file, 1, def, frames, &clip(def, frames, o.fileStartPosition, umid(o.clipNumber, 2)));
      MetadataSet& d = descriptor(t);
      if (locators && static_cast<size_t>(t + 1) < locators->size()) {
        auto& locator = header.create("NetworkLocator");
        const std::string& url = (*locators)[static_cast<size_t>(t + 1)];
        locator.setString("URL", std::u16string(url.begin(), url.end()));
        d.appendRef("Locators", locator);
      }
      file.setRef("EssenceDescription", d);
      storage.appendRef("Packages", file);
    }
    // Added once, after the loop, with the same id in every file of the clip, so all file packages
    // lead to one tape.
    auto& tape = header.create("SourcePackage");
    tape.setUmid("PackageID", umid(o.clipNumber, 2));
    // 120 hours at 25 frames a second, 10800000 frames, which leaves room for a file package that
    // starts well into the tape.
    const int64_t tapeLength = 25 * 432000;
    for (int t = 0; t < tracks; ++t)
      addTrack(tape, 1 + t, dataDef(t == 0 ? 0x01 : 0x02), tapeLength, &clip(dataDef(t == 0 ? 0x01 : 0x02), tapeLength, 0, {}));
    auto& tc = header.create("Timecode");
    tc.setUL("ComponentDataDefinition", kTimecodeDef);
    tc.setInt("ComponentLength", tapeLength);
    tc.setInt("StartTimecode", o.tapeStart);
    tc.setUInt("FramesPerSecond", 25);
    if (o.dropFrameItem) tc.setBool("DropFrame", false);
    // Id 1001 stays clear of the picture and sound tracks, which count up from 1.
    addTrack(tape, 1001, kTimecodeDef, tapeLength, &tc);
    tape.setRef("EssenceDescription", header.create("TapeDescriptor"));
    storage.appendRef("Packages", tape);
    return header.serialize();
  }
};

// A closed, complete header partition of the pattern.
mxf::PartitionPack headerPack(const UL& pattern, uint64_t headerBytes) {
  mxf::PartitionPack header;
  header.kind = mxf::PartitionKind::Header;
  header.status = mxf::PartitionStatus::ClosedComplete;
  header.majorVersion = 1;
  header.minorVersion = 3;
  // A grid of 1 asks for no alignment, so the builders can put the parts one after another without
  // fill between them.
  header.kagSize = 1;
  header.operationalPattern = pattern;
  header.headerByteCount = headerBytes;
  return header;
}

}  // namespace

// The frame number enters the pattern, so a read of a neighbouring frame shows: frame 0 begins 1,
// 32, 63 and frame 1 begins 8, 39, 70. A frame under 44 bytes keeps the plain pattern, as the id
// would not fit.
std::vector<uint8_t> miniFrame(const MiniOpAtom& o, uint32_t f) {
  std::vector<uint8_t> frame(o.frameBytes + (o.constantSize ? 0 : f));
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 31 + f * 7 + 1);
  if (frame.size() >= 44) {
    frame[40] = 0x00;
    frame[41] = 0x00;
    frame[42] = 0x04;
    frame[43] = 0xd5;  // 1237
  }
  return frame;
}

// The parts follow in this order: header partition, metadata, fill if asked for, essence element,
// footer partition, index segment, random index pack. The positions worked out below hold only for
// that order.
std::vector<uint8_t> buildMiniOpAtomFile(const MiniOpAtom& o, int track) {
  Builder b{o, track};
  const std::vector<uint8_t> metadata = b.metadata();
  std::vector<uint8_t> essence;
  std::vector<uint64_t> offsets;
  if (track < 0) {
    for (uint32_t f = 0; f < o.frames; ++f) {
      // Taken before the frame is appended, so it is the frame's start: 0, 64, 129, 195 for frames
      // of varying size.
      offsets.push_back(essence.size());
      const auto frame = miniFrame(o, f);
      essence.insert(essence.end(), frame.begin(), frame.end());
    }
  } else {
    // The samples before frame number frames are those of the whole clip. soundRate has no part in
    // this: a clip at 44100 differs in its descriptor, not in its amount of sound.
    const size_t bytes = static_cast<size_t>(trv::audioSamplesBeforeFrame(static_cast<int32_t>(o.frames), 25, 1)) *
                         static_cast<size_t>(soundBytes(o, track)) *
                         static_cast<size_t>(o.soundChannels[static_cast<size_t>(track)]);
    essence.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) essence[i] = static_cast<uint8_t>(i * 13 + track);
  }
  std::vector<uint8_t> index;
  mxf::IndexTableSegment segment;
  segment.editRate = {25, 1};
  segment.indexSid = 2;
  segment.bodySid = 1;
  segment.instanceId[0] = 0x42;
  segment.duration = o.frames;
  // A constant size needs only the byte count and no entries, so o.entries has no effect on such a
  // clip.
  if (track >= 0 || o.constantSize) {
    segment.editUnitByteCount = track >= 0 ? 3u : o.frameBytes;
  } else {
    // Frames that o.entries does not reach get their true offset, so a short list changes only the
    // first entries.
    for (uint32_t f = 0; f < o.frames; ++f)
      segment.addEntry({0, 0, 0x80, f < o.entries.size() ? o.entries[f] : offsets[f]});
  }
  const auto value = mxf::indexTableSegmentValue(segment);
  mxf::appendKl(index, mxf::kIndexTableSegmentKey, value.size(), 4);
  index.insert(index.end(), value.begin(), value.end());

  mxf::PartitionPack header = headerPack(mxf::kOpAtomLabel, metadata.size());
  header.essenceContainers = {track < 0 ? kDnxContainer : kBwfContainer};
  header.bodySid = 1;
  // Packed here only to learn its size, since the footer's position is not known yet. The
  // containers and SIDs are set before, because the list of containers adds to the pack's length;
  // footerPartition, filled in later, has a fixed width and does not.
  std::vector<uint8_t> head = mxf::partitionPackKlv(header);
  const size_t beforeEssence = head.size() + metadata.size();
  std::vector<uint8_t> element;
  // The fill is part of element, so the footer's position counts it. If essenceAt is not beyond
  // the header, the essence key simply follows the metadata.
  if (o.essenceAt > beforeEssence) mxf::appendFill(element, o.essenceAt - beforeEssence);
  mxf::appendKl(element, track < 0 ? kPictureKey : kSoundKey, essence.size(), 8);
  element.insert(element.end(), essence.begin(), essence.end());

  // Starts as a copy to share the pattern, status and containers, then drops what a footer does
  // not carry: metadata and essence. Its index SID must match the segment's, which is 2.
  mxf::PartitionPack footer = header;
  footer.kind = mxf::PartitionKind::Footer;
  footer.headerByteCount = 0;
  footer.thisPartition = beforeEssence + element.size();
  footer.indexSid = 2;
  footer.indexByteCount = index.size();
  footer.bodySid = 0;
  footer.footerPartition = footer.thisPartition;
  header.footerPartition = footer.thisPartition;

  // Packed again now that footerPartition is known, with the same size as the trial pack above.
  std::vector<uint8_t> file = mxf::partitionPackKlv(header);
  file.insert(file.end(), metadata.begin(), metadata.end());
  file.insert(file.end(), element.begin(), element.end());
  const auto footerPack = mxf::partitionPackKlv(footer);
  file.insert(file.end(), footerPack.begin(), footerPack.end());
  file.insert(file.end(), index.begin(), index.end());
  // Pairs of body SID and position: the header with SID 1 at 0, the footer with SID 0 at its
  // place. They must agree with the two packs.
  const auto rip = mxf::ripKlv({{1, 0}, {0, footer.thisPartition}});
  file.insert(file.end(), rip.begin(), rip.end());
  return file;
}

std::vector<uint8_t> buildMiniAaf(const MiniOpAtom& o, const std::vector<std::string>& locators) {
  // The track number has no effect here, because metadata() covers every track once it is given
  // locators.
  Builder b{o, -1};
  const std::vector<uint8_t> metadata = b.metadata(&locators);
  std::vector<uint8_t> file = mxf::partitionPackKlv(headerPack(kAafKlvLabel, metadata.size()));
  file.insert(file.end(), metadata.begin(), metadata.end());
  return file;
}

// Channels {1, 2} and the name Mini give Mini_V01.mxf, Mini_A01.mxf and Mini_A02.mxf. Each stream
// is a temporary that closes at the end of its statement, so the files are complete on return.
std::filesystem::path writeMiniOpAtom(const MiniOpAtom& o, const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::create_directories(folder);
  auto put = [&](const std::string& file, int track) {
    const auto bytes = buildMiniOpAtomFile(o, track);
    std::ofstream(folder / file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
  };
  put(name + "_V01.mxf", -1);
  for (size_t t = 0; t < o.soundChannels.size(); ++t) put(name + "_A0" + std::to_string(t + 1) + ".mxf", static_cast<int>(t));
  return folder / (name + "_V01.mxf");
}

}  // namespace vorlan::opatom::test
