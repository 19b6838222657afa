/*
 * Checks partition packs from single keys and values up to whole files. Real files from the
 * fixture recipes are compared with what mediainfo reports, and small files made by
 * twoPartitionFile carry chosen offsets. Those go through the routes to the packs: the random
 * index pack, the chain of previous offsets and the forward walk. Updating a pack in place and
 * telling operational pattern labels apart are tested at the end.
 */
#include <gtest/gtest.h>

#include "vorlan/mxf/error.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/operational_pattern.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/mxf/rip.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::mxf {
namespace {

// Returns the profile as mediainfo prints it, without the line end, so that it compares equal to a
// plain string.
std::string mediainfoProfile(const std::filesystem::path& file) {
  const auto r = test::runProgram("/usr/bin/mediainfo", {"--Inform=General;%Format_Profile%", file.string()});
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(HeaderPartition, ReadsFfmpegOp1aAndOpAtomAsMediainfoDoes) {
  const struct {
    test::FixtureRecipe recipe;
    const char* mediainfo;
    bool op1a;
    bool opAtom;
  } cases[] = {
      {test::recipes::mpeg2Mxf(), "OP-1a", true, false},
      {test::recipes::dnxhdOpAtom(), "OP-Atom", false, true},
  };
  for (const auto& c : cases) {
    const auto path = test::fixture(c.recipe);
    // Settles first that the fixture has the intended pattern. If it does not, the test stops here
    // and the parser is not blamed for a wrong input.
    ASSERT_EQ(mediainfoProfile(path), c.mediainfo);
    File file(path);
    const HeaderPartition header = readHeaderPartition(file);
    EXPECT_EQ(header.runIn, 0u);
    EXPECT_EQ(header.pack.kind, PartitionKind::Header);
    EXPECT_EQ(header.pack.majorVersion, 1);
    EXPECT_EQ(header.pack.thisPartition, 0u);
    EXPECT_GT(header.pack.headerByteCount, 0u);
    EXPECT_GE(header.pack.essenceContainers.size(), 1u);
    EXPECT_EQ(isOp1a(header.pack.operationalPattern), c.op1a);
    EXPECT_EQ(isOpAtom(header.pack.operationalPattern), c.opAtom);
    // Reading the header partition must leave the file just behind the pack, where the next KLV
    // begins.
    EXPECT_EQ(file.tell(), header.klv.endOffset());
  }
}

TEST(HeaderPartition, FindsThePackAfterARunIn) {
  test::TempDir dir;
  const std::string mxf = test::readFile(test::fixture(test::recipes::dnxhdOpAtom()));
  // The run-in is 300 bytes of 0x55, a value that differs from the 0x06 a key starts with, so the
  // search has to pass all of them.
  test::writeFile(dir / "runin.mxf", std::string(300, '\x55') + mxf);
  File file(dir / "runin.mxf");
  const HeaderPartition header = readHeaderPartition(file);
  EXPECT_EQ(header.runIn, 300u);
  EXPECT_TRUE(isOpAtom(header.pack.operationalPattern));
}

TEST(HeaderPartition, RefusesTruncatedAndForeignFiles) {
  test::TempDir dir;
  const std::string mxf = test::readFile(test::fixture(test::recipes::mpeg2Mxf()));
  std::string bodyFirst = mxf.substr(0, 60);
  // Byte 13 of a pack key, counted from zero, gives the kind of partition.
  bodyFirst[13] = 0x03;  // a body partition pack where the header's should be
  // Ten bytes end inside the 16-byte key; sixty hold the key and the length but not all the fixed
  // fields.
  const std::string cases[] = {mxf.substr(0, 10), mxf.substr(0, 60), bodyFirst, "plain text, not MXF"};
  for (const auto& bytes : cases) {
    test::writeFile(dir / "bad.mxf", bytes);
    File file(dir / "bad.mxf");
    EXPECT_THROW(readHeaderPartition(file), Error);
  }
}

TEST(PartitionPack, KeysOfEveryKindAndStatus) {
  for (auto kind : {PartitionKind::Header, PartitionKind::Body, PartitionKind::Footer})
    for (auto status : {PartitionStatus::OpenIncomplete, PartitionStatus::ClosedComplete}) {
      const UL key = partitionPackKey(kind, status);
      EXPECT_TRUE(isPartitionPackKey(key)) << key.toString();
      // Zeroes of the fixed size parse as a pack without essence containers. Kind and status can
      // then only have come from the key.
      const PartitionPack pack = parsePartitionPack(key, std::vector<uint8_t>(kPartitionPackFixedSize).data(),
                                                    kPartitionPackFixedSize);
      EXPECT_EQ(pack.kind, kind);
      EXPECT_EQ(pack.status, status);
    }
  UL bad = partitionPackKey(PartitionKind::Header, PartitionStatus::OpenComplete);
  // Byte 14 holds the status, and 0x05 is one past the last valid value.
  bad.bytes[14] = 0x05;
  EXPECT_FALSE(isPartitionPackKey(bad));
}

TEST(PartitionPack, RefusesAnEssenceBatchLargerThanThePack) {
  std::vector<uint8_t> value(kPartitionPackFixedSize + 16);
  // The fixed part ends in two 32-bit big-endian numbers, the container count and the size of
  // each. The low byte of the count is thus 5 from the end and that of the size 1 from the end.
  // Two containers claim 32 bytes where 16 follow; with a count of 1 the same value fits exactly.
  value[kPartitionPackFixedSize - 5] = 2;   // two containers ...
  value[kPartitionPackFixedSize - 1] = 16;  // ... of 16 bytes, but room for one
  const UL key = partitionPackKey(PartitionKind::Header, PartitionStatus::ClosedComplete);
  EXPECT_THROW(parsePartitionPack(key, value.data(), value.size()), Error);
  value[kPartitionPackFixedSize - 5] = 1;
  EXPECT_EQ(parsePartitionPack(key, value.data(), value.size()).essenceContainers.size(), 1u);
  EXPECT_THROW(parsePartitionPack(key, value.data(), kPartitionPackFixedSize - 1), Error);
}

// Hand-built files: a header and a footer pack, then a random index pack.
std::vector<uint8_t> twoPartitionFile(uint64_t footerPrevious, std::vector<RipEntry> rip) {
  PartitionPack header;
  header.kind = PartitionKind::Header;
  header.status = PartitionStatus::ClosedComplete;
  PartitionPack footer = header;
  footer.kind = PartitionKind::Footer;
  // The first serialisation only serves to learn the header's size, which is the footer's offset.
  // The header is then written again with that offset filled in, and its size stays the same
  // because the offset is a fixed-width number.
  std::vector<uint8_t> out = partitionPackKlv(header);
  footer.thisPartition = out.size();
  footer.previousPartition = footerPrevious;
  header.footerPartition = footer.thisPartition;
  out = partitionPackKlv(header);
  const auto f = partitionPackKlv(footer);
  out.insert(out.end(), f.begin(), f.end());
  // An empty list leaves the random index pack out, so that the file ends with the footer.
  if (!rip.empty()) {
    const auto r = ripKlv(rip);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

TEST(Partitions, AlongTheRipAndThePreviousOffsetsAndHostileOffsetsRefused) {
  test::TempDir dir;
  auto write = [&](const std::vector<uint8_t>& bytes) {
    test::writeFile(dir / "p.mxf", std::string(bytes.begin(), bytes.end()));
    return dir / "p.mxf";
  };
  // A default pack has no essence containers and neither do the packs of twoPartitionFile, so its
  // size is also the footer's offset there.
  const uint64_t footerAt = partitionPackKlv(PartitionPack{}).size();
  {
    File file(write(twoPartitionFile(0, {{0, 0}, {0, footerAt}})));
    EXPECT_EQ(readRip(file), (std::vector<RipEntry>{{0, 0}, {0, footerAt}}));
    EXPECT_EQ(readAllPartitions(file).size(), 2u);
    // Without the random index pack the partitions are reached through the header's footer offset
    // and the footer's previous offset, and the result must be the same two.
    EXPECT_EQ(readAllPartitions(file, 0, false).size(), 2u);
  }
  // Offsets that would send a reader in a circle, past the end or backwards. The flag picks the
  // route that meets the bad offset: the previous offsets for the first two, the random index pack
  // for the others.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool useRip;
  } hostile[] = {
      {"footer whose previous partition is itself", twoPartitionFile(footerAt, {}), false},
      {"previous partition beyond the file", twoPartitionFile(1u << 30, {}), false},
      {"random index pack beyond the file", twoPartitionFile(0, {{0, 0}, {0, 1u << 30}}), true},
      {"random index pack out of order", twoPartitionFile(0, {{0, footerAt}, {0, 0}}), true},
  };
  for (const auto& h : hostile) {
    File file(write(h.bytes));
    EXPECT_THROW(readAllPartitions(file, 0, h.useRip), Error) << h.what;
  }
}

// The forward walk finds the packs a file holds up to its random index pack
// or the first KLV cut short, and nothing past either.
TEST(Partitions, TheForwardWalkEndsAtTheRandomIndexPackOrWhereTheFileIsCut) {
  test::TempDir dir;
  const uint64_t footerAt = partitionPackKlv(PartitionPack{}).size();
  const std::vector<uint8_t> whole = twoPartitionFile(0, {{0, 0}, {0, footerAt}});
  // Each length cuts the same file at another place. Losing 3 bytes harms only the random index
  // pack, so both packs count; 40 or 10 bytes into the footer leave only the header.
  const struct {
    const char* what;
    size_t length;
    size_t packs;
  } cases[] = {{"whole", whole.size(), 2},
               {"cut inside the random index pack", whole.size() - 3, 2},
               {"cut inside the footer pack", footerAt + 40, 1},
               {"cut inside the footer pack's key", footerAt + 10, 1}};
  for (const auto& c : cases) {
    test::writeFile(dir / "p.mxf", std::string(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.length)));
    File file(dir / "p.mxf");
    const auto packs = scanPartitions(file);
    EXPECT_EQ(packs.size(), c.packs) << c.what;
    if (packs.size() == 2) EXPECT_EQ(packs[1].klv.keyOffset, footerAt) << c.what;
  }
  test::writeFile(dir / "p.mxf", std::string(300, '\0'));
  // Zeroes hold no pack at all, and the walk must raise instead of returning an empty list.
  File none(dir / "p.mxf");
  EXPECT_THROW(scanPartitions(none), Error);
}

TEST(Partitions, UpdateInPlaceKeepsTheSizeOrRefuses) {
  test::TempDir dir;
  const auto bytes = twoPartitionFile(0, {});
  test::writeFile(dir / "p.mxf", std::string(bytes.begin(), bytes.end()));
  File file(dir / "p.mxf", File::Mode::Update);
  PartitionAt footer = readPartitionAt(file, partitionPackKlv(PartitionPack{}).size());
  footer.pack.indexSid = 7;
  // No offset is passed, so the place to write is taken from the pack itself. A changed number
  // keeps the size and is accepted.
  updatePartitionPack(file, footer.pack);
  EXPECT_EQ(readPartitionAt(file, footer.pack.thisPartition).pack.indexSid, 7u);
  // One more label would make the pack 16 bytes longer. The update must be refused before anything
  // is written, which the last read confirms by finding no container.
  footer.pack.essenceContainers.push_back(UL{});
  EXPECT_THROW(updatePartitionPack(file, footer.pack), Error);
  EXPECT_EQ(readPartitionAt(file, footer.pack.thisPartition).pack.essenceContainers.size(), 0u);
}

TEST(OperationalPattern, LabelTests) {
  // Varies only the register version in byte 7 and the pattern bytes 12 to 14. OP1a needs 1 in
  // both bytes 12 and 13, OP-Atom needs 0x10 in byte 12, and the remaining bytes may differ.
  auto label = [](uint8_t version, uint8_t b12, uint8_t b13, uint8_t b14) {
    return UL{{0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, version, 0x0D, 0x01, 0x02, 0x01, b12, b13, b14, 0x00}};
  };
  // Has 0x10 in byte 12 as OP-Atom does but other values in bytes 8 and 9, so a test of byte 12
  // alone would wrongly accept it.
  const UL avidAtom{{0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0E, 0x04, 0x02, 0x01, 0x10, 0, 0, 0}};
  const struct {
    UL label;
    bool op1a;
    bool opAtom;
  } cases[] = {
      {kOp1aLabel, true, false},
      {label(0x01, 0x01, 0x01, 0x09), true, false},
      {label(0x02, 0x01, 0x01, 0x00), true, false},  // another register version
      {label(0x01, 0x01, 0x02, 0x09), false, false},  // OP1b
      {label(0x01, 0x02, 0x01, 0x09), false, false},  // OP2a
      {kOpAtomLabel, false, true},
      {label(0x02, 0x10, 0x03, 0x00), false, true},  // OP-Atom with qualifiers
      {avidAtom, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isOp1a(c.label), c.op1a) << c.label.toString();
    EXPECT_EQ(isOpAtom(c.label), c.opAtom) << c.label.toString();
  }
}

}  // namespace
}  // namespace vorlan::mxf
