#include <gtest/gtest.h>

#include <fstream>

#include "vorlan/mxf/avid.h"
#include "vorlan/mxf/avid_dictionaries.h"
#include "vorlan/mxf/dm_frameworks.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/in_place.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/primer.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::mxf {
namespace {

const UL kExtSetKey{{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x0e, 0x7f, 0x01, 0x01, 0x01, 0x00, 0x00}};
const UL kExtTitleKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x0d, 0x0e, 0x7f, 0x01, 0x02, 0x01, 0x00, 0x00}};
const UL kExtCountKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x0d, 0x0e, 0x7f, 0x01, 0x02, 0x02, 0x00, 0x00}};

void registerExtension(DataModel& model) {
  model.registerSet("TestFramework", kExtSetKey, "DescriptiveFramework");
  model.registerItem("TestFramework", "TestTitle", kExtTitleKey, 0, ValueType::Utf16String);
  model.registerItem("TestFramework", "TestCount", kExtCountKey, 0, ValueType::UInt16);
}

// A small header: preface -> content storage -> source package -> track ->
// sequence, plus an extension framework with dynamic tags.
std::vector<uint8_t> sampleHeader(const DataModel& model) {
  HeaderMetadata header(model);
  uint8_t next = 1;
  header.setIdSource([&] {
    Uuid id{};
    id[15] = next++;
    return id;
  });
  MetadataSet& preface = header.create("Preface");
  preface.setUInt("FormatVersion", 0x0103);
  preface.setTimestamp("FileLastModified", {2026, 12, 17, 3, 4, 5, 6});
  preface.setULArray("EssenceContainers", {label("MXFGCGenericEssenceMultipleMappings")});
  MetadataSet& storage = header.create("ContentStorage");
  preface.setRef("ContentStorageObject", storage);
  MetadataSet& package = header.create("SourcePackage");
  storage.appendRef("Packages", package);
  package.setString("PackageName", u"Clip \u00e9");
  MetadataSet& track = header.create("TimelineTrack");
  package.appendRef("PackageTracks", track);
  track.setUInt("TrackID", 2);
  track.setRational("EditRate", {25, 1});
  track.setInt("Origin", -3);
  MetadataSet& sequence = header.create("Sequence");
  track.setRef("TrackSegment", sequence);
  sequence.setUL("ComponentDataDefinition", label("PictureEssenceTrack"));
  sequence.setInt("ComponentLength", 1234567890123);
  MetadataSet& ext = header.create("TestFramework");
  ext.setString("TestTitle", u"Title");
  ext.setUInt("TestCount", 7);
  return header.serialize();
}

TEST(HeaderMetadata, WrittenSetsReadBackWithTypesReferencesAndDynamicTags) {
  DataModel model;
  registerExtension(model);
  const std::vector<uint8_t> bytes = sampleHeader(model);

  HeaderMetadata header(model);
  header.read(bytes.data(), bytes.size());
  MetadataSet* preface = header.preface();
  ASSERT_NE(preface, nullptr);
  EXPECT_EQ(preface->getUInt("FormatVersion"), 0x0103u);
  EXPECT_EQ(preface->getTimestamp("FileLastModified"), (Timestamp{2026, 12, 17, 3, 4, 5, 6}));
  MetadataSet* storage = preface->getRef("ContentStorageObject");
  ASSERT_NE(storage, nullptr);
  ASSERT_EQ(storage->getRefArray("Packages").size(), 1u);
  MetadataSet* package = storage->getRefArray("Packages")[0];
  EXPECT_TRUE(package->isA("Package"));
  EXPECT_EQ(package->getString("PackageName"), u"Clip \u00e9");
  MetadataSet* track = package->getRefArray("PackageTracks").at(0);
  EXPECT_EQ(track->getUInt("TrackID"), 2u);
  EXPECT_EQ(track->getRational("EditRate"), (Rational{25, 1}));
  EXPECT_EQ(track->getInt("Origin"), -3);
  MetadataSet* sequence = track->getRef("TrackSegment");
  EXPECT_EQ(sequence->getUL("ComponentDataDefinition"), label("PictureEssenceTrack"));
  EXPECT_EQ(sequence->getInt("ComponentLength"), 1234567890123);
  ASSERT_EQ(header.all("TestFramework").size(), 1u);
  const MetadataSet& ext = *header.all("TestFramework")[0];
  EXPECT_EQ(ext.getString("TestTitle"), u"Title");
  EXPECT_EQ(ext.getUInt("TestCount"), 7u);
  // Items without a static tag get dynamic ones from 0xffff down.
  std::vector<uint16_t> dynamic;
  for (const MetadataItem& item : ext.items())
    if (item.tag >= kLowestDynamicTag) dynamic.push_back(item.tag);
  EXPECT_EQ(dynamic, (std::vector<uint16_t>{0xffff, 0xfffe}));

  // An unchanged header writes back byte for byte.
  EXPECT_EQ(header.serialize(), bytes);

  // Changes: an item replaced, one removed, a set removed with its children.
  track->setUInt("TrackID", 9);
  EXPECT_TRUE(sequence->remove("ComponentLength"));
  EXPECT_FALSE(sequence->has("ComponentLength"));
  header.remove(*package, true);
  EXPECT_TRUE(header.all("Track").empty());
  EXPECT_EQ(storage->getRefArray("Packages")[0], nullptr);
}

TEST(HeaderMetadata, UnknownSetsAndItemsArePreservedThroughReadAndWrite) {
  DataModel withExtension;
  registerExtension(withExtension);
  const std::vector<uint8_t> bytes = sampleHeader(withExtension);
  // A model without the extension sees an unknown set with unknown items.
  const DataModel baseline;
  HeaderMetadata header(baseline);
  header.read(bytes.data(), bytes.size());
  size_t unknown = 0;
  for (const auto& set : header.sets()) unknown += set->def() == nullptr;
  EXPECT_EQ(unknown, 1u);
  EXPECT_EQ(header.serialize(), bytes);
}

TEST(HeaderMetadata, TheFillClosingTheReadSetsStaysLastWhenSetsAreAdded) {
  DataModel model;
  registerExtension(model);
  std::vector<uint8_t> bytes = sampleHeader(model);
  const size_t sets = bytes.size();
  appendFill(bytes, 1000);
  HeaderMetadata header(model);
  header.read(bytes.data(), bytes.size());
  // Unchanged: the sets alone (the region's fill is the writer's to add).
  EXPECT_EQ(header.serialize().size(), sets);
  MetadataSet& added = header.create("TestFramework");
  added.setUInt("TestCount", 1);
  EXPECT_LT(header.serialize().size(), sets + 200);
}

TEST(HeaderMetadata, SettersRefuseItemsOfOtherTypesAndValuesOutOfRange) {
  const DataModel model;
  HeaderMetadata header(model);
  MetadataSet& track = header.create("TimelineTrack");
  EXPECT_THROW(track.setString("TrackID", u"x"), Error);
  EXPECT_THROW(track.setUInt("NoSuchItem", 1), Error);
  MetadataSet& descriptor = header.create("CDCIDescriptor");
  EXPECT_THROW(descriptor.setUInt("FrameLayout", 256), Error);  // UInt8
  EXPECT_THROW(descriptor.getUInt("ComponentDepth"), Error);    // absent
  EXPECT_THROW(header.create("Package"), Error);  // abstract
  MetadataSet& sound = header.create("AES3PCMDescriptor");
  EXPECT_THROW(sound.setRecordArray("FixedChannelStatusData", 24, std::vector<uint8_t>(25)), Error);
  EXPECT_THROW(sound.setRecordArray("ChannelCount", 4, std::vector<uint8_t>(4)), Error);  // UInt32
  sound.setRecordArray("FixedChannelStatusData", 24, std::vector<uint8_t>(48, 7));
  std::vector<uint8_t> coded = {0, 0, 0, 2, 0, 0, 0, 24};
  coded.insert(coded.end(), 48, 7);
  EXPECT_EQ(sound.getRaw("FixedChannelStatusData"), coded);
}

// KLV helpers for hand-built hostile input.
void kl(std::vector<uint8_t>& out, const UL& key, size_t length) { appendKl(out, key, length, 4); }
void u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

std::vector<uint8_t> primerWith(std::vector<std::pair<uint16_t, UL>> entries) {
  std::vector<uint8_t> value = {0, 0, 0, static_cast<uint8_t>(entries.size()), 0, 0, 0, 18};
  for (const auto& [tag, key] : entries) {
    u16(value, tag);
    value.insert(value.end(), key.bytes.begin(), key.bytes.end());
  }
  std::vector<uint8_t> out;
  kl(out, kPrimerPackKey, value.size());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

TEST(HeaderMetadata, HostileInputIsRefused) {
  const DataModel model;
  const UL setKey = model.set("Sequence").key;
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
  cases.push_back({"primer maps one tag twice", primerWith({{0x8001, kExtTitleKey}, {0x8001, kExtCountKey}})});
  {
    auto bytes = primerWith({});
    bytes[16 + 4 + 3] = 200;  // count beyond the pack
    cases.push_back({"primer count beyond its pack", bytes});
  }
  {
    auto bytes = primerWith({});
    kl(bytes, setKey, 1000);  // set beyond the region
    cases.push_back({"set beyond the region", bytes});
  }
  {
    auto bytes = primerWith({});
    kl(bytes, setKey, 6);
    u16(bytes, 0x3c0a);
    u16(bytes, 40);  // item beyond its set
    u16(bytes, 0);
    cases.push_back({"item beyond its set", bytes});
  }
  {
    std::vector<uint8_t> bytes;
    kl(bytes, setKey, 0);
    cases.push_back({"no primer", bytes});
  }
  for (const auto& [what, bytes] : cases) {
    HeaderMetadata header(model);
    EXPECT_THROW(header.read(bytes.data(), bytes.size()), Error) << what;
  }
}

TEST(HeaderMetadata, ReferenceLoopsAreWalkedAndRemovedOnce) {
  const DataModel model;
  HeaderMetadata header(model);
  MetadataSet& a = header.create("Sequence");
  MetadataSet& b = header.create("Sequence");
  a.appendRef("ComponentObjects", b);
  b.appendRef("ComponentObjects", a);
  b.appendRef("ComponentObjects", b);
  size_t visits = 0;
  header.walk(a, [&](MetadataSet&) { ++visits; });
  EXPECT_EQ(visits, 2u);
  const auto bytes = header.serialize();
  HeaderMetadata back(model);
  back.read(bytes.data(), bytes.size());
  back.remove(*back.all("Sequence")[0], true);
  EXPECT_TRUE(back.sets().empty());
}

// Instance ids 1, 2, 3, ... from `first`, in the last bytes.
std::function<Uuid()> countingIds(uint32_t first) {
  return [next = first]() mutable {
    Uuid id{};
    for (size_t k = 0; k < 4; ++k) id[12 + k] = static_cast<uint8_t>(next >> (8 * (3 - k)));
    ++next;
    return id;
  };
}

TEST(HeaderMetadata, CopiedSetsWriteAsTheSetsBuiltInTheirPlace) {
  DataModel model;
  registerAvidExtensions(model);
  // The meta-dictionary built once (ids of its own) and copied, against
  // one built in the header itself: the same bytes, sets before and after
  // it included.
  HeaderMetadata source(model);
  source.setIdSource(countingIds(0x7000000));
  buildAvidMetaDictionary(source);
  auto header = [&](bool copied) {
    HeaderMetadata h(model);
    h.setIdSource(countingIds(1));
    MetadataSet& storage = h.create("ContentStorage");
    if (copied)
      h.appendCopies(source);
    else
      buildAvidMetaDictionary(h);
    MetadataSet& preface = h.create("Preface");
    preface.setRef("ContentStorageObject", storage);
    attachAvidDictionary(h, preface);
    return h.serialize();
  };
  const std::vector<uint8_t> built = header(false);
  EXPECT_EQ(header(true), built);
  EXPECT_GT(built.size(), 50000u);

  // A copy refuses where the header's primer gives a source tag to another key.
  HeaderMetadata taken(model);
  taken.reserveTag(kExtTitleKey, 0xffff);  // the first dynamic tag the source gave
  EXPECT_THROW(taken.appendCopies(source), Error);
  DataModel other;
  HeaderMetadata elsewhere(other);
  EXPECT_THROW(elsewhere.appendCopies(source), Error);
}

TEST(InPlace, RewriteRefusesBeforeWritingWhenTheNewFormDoesNotFit) {
  test::TempDir dir;
  const auto path = dir.path() / "region.bin";
  std::ofstream(path, std::ios::binary) << std::string(100, 'x');
  File file(path, File::Mode::Update);
  const struct {
    size_t size;
    bool fits;
  } cases[] = {{40, true}, {23, true}, {24, false}, {39, false}, {41, false}, {10, true}};
  for (const auto& c : cases) EXPECT_EQ(fitsRegion(c.size, 40), c.fits) << c.size;
  // With 4-byte fill lengths the gap must take 20 bytes.
  for (const auto& [size, fits] : {std::pair{20, true}, {21, false}, {23, false}, {40, true}})
    EXPECT_EQ(fitsRegion(uint64_t(size), 40, 4), fits) << size;
  EXPECT_THROW(rewriteRegion(file, 10, 50, std::vector<uint8_t>(30, 1)), Error);
  EXPECT_THROW(rewriteRegion(file, 10, 50, std::vector<uint8_t>(41, 1)), Error);
  file.close();
  {
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(100, 'x'));
  }
  File again(path, File::Mode::Update);
  rewriteRegion(again, 10, 50, std::vector<uint8_t>(20, 1));
  again.seek(30);
  KlvHeader fill = readKlvHeader(again);
  EXPECT_TRUE(isFillKey(fill.key));
  EXPECT_EQ(fill.endOffset(), 50u);
}

}  // namespace
}  // namespace vorlan::mxf

namespace vorlan::mxf {
namespace {

TEST(DescriptiveFrameworks, As11AndDppSetsWriteAndReadWithDynamicTags) {
  DataModel model;
  registerAS11Extensions(model);
  registerDPPExtensions(model);
  HeaderMetadata header(model);
  header.create("Preface");
  MetadataSet& core = header.create(kAs11CoreFramework);
  core.setString("AS11ShimName", u"UK DPP HD");
  core.setUInt("AS11ShimVersion", 0x0101);
  core.setBool("AS11ClosedCaptionsPresent", false);
  MetadataSet& dpp = header.create(kDppFramework);
  dpp.setRational("DPPPictureRatio", {16, 9});
  dpp.setInt("DPPIdentClockStart", 500);
  dpp.setTimestamp("DPPCompletionDate", {2000, 1, 1, 0, 0, 0, 0});
  MetadataSet& seg = header.create(kAs11SegmentationFramework);
  seg.setUInt("AS11PartNumber", 1);
  EXPECT_TRUE(seg.isA(kSegmentationFramework));
  EXPECT_TRUE(seg.isA("DescriptiveFramework"));
  const auto bytes = header.serialize();

  HeaderMetadata back(model);
  back.read(bytes.data(), bytes.size());
  ASSERT_EQ(back.all(kAs11CoreFramework).size(), 1u);
  EXPECT_EQ(back.all(kAs11CoreFramework)[0]->getString("AS11ShimName"), u"UK DPP HD");
  EXPECT_EQ(back.all(kAs11CoreFramework)[0]->getUInt("AS11ShimVersion"), 0x0101u);
  const MetadataSet& dppBack = *back.all(kDppFramework)[0];
  EXPECT_EQ(dppBack.getRational("DPPPictureRatio"), (Rational{16, 9}));
  EXPECT_EQ(dppBack.getInt("DPPIdentClockStart"), 500);
  EXPECT_FALSE(dppBack.has("DPPGenre"));
  // Absent items read as the framework's values.
  EXPECT_EQ(frameworkRational(dppBack, "DPPPictureRatio"), (Rational{16, 9}));
  const MetadataSet& coreBack = *back.all(kAs11CoreFramework)[0];
  EXPECT_EQ(frameworkNumber(coreBack, "AS11ClosedCaptionsType"), 255);
  EXPECT_EQ(frameworkNumber(dppBack, "DPP3DType"), -1);
  EXPECT_EQ(frameworkNumber(dppBack, "DPPProductPlacement"), -1);
  EXPECT_EQ(frameworkNumber(dppBack, "DPPCopyrightYear"), 0);
  EXPECT_EQ(frameworkNumber(dppBack, "DPPIdentClockStart"), 500);
  EXPECT_EQ(frameworkText(dppBack, "DPPGenre"), u"");
  EXPECT_EQ(frameworkTimestamp(*back.all(kAs11CoreFramework)[0], "DPPCompletionDate"), (Timestamp{2016, 1, 1, 0, 0, 0, 0}));
  EXPECT_THROW(frameworkNumber(dppBack, "NoSuchItem"), Error);
  for (const MetadataItem& item : dppBack.items()) {
    if (item.def && item.def->name != "InstanceID") {
      EXPECT_GE(item.tag, kLowestDynamicTag) << item.def->name;
    }
  }
}

}  // namespace
}  // namespace vorlan::mxf
