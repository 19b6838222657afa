// Caption project files: the header and record bytes, write and read back,
// the path field at 511 and 512 units, and files that lie or are damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "caption_xml_cases.h"
#include "vorlan/cceditor/caption_project.h"
#include "vorlan/common/partial_target_name.h"
#include "vorlan/testsupport/file_size_limit.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vorlan::cceditor;
using namespace vorlan::enginecaptions;
using namespace vorlan::enginecaptions::testcases;
using Bytes = std::vector<uint8_t>;

// Binary mode keeps the bytes untranslated, which the offset checks below depend on. A file that
// cannot be opened reads as empty.
Bytes bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Comparing the whole set of names shows a leftover partial file as well as a missing project.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The expected bytes are built by hand at fixed offsets, so a layout change made in both writer
// and reader still fails here. The header takes 1053 bytes and each block 8131, which makes 25446
// bytes for three blocks.
TEST(CaptionProject, HeaderAndRecordsAreTheFileFormat) {
  vorlan::test::TempDir dir;
  CaptionProjectWriter writer;
  writer.setMediaPath(L"/m/\u00e9.mov");
  const CaptionBlockList cc3 = {popOn608(14, 0, 0, {u"HI"}, 10, 20)};
  const CaptionBlockList s2 = {popOn708(50, 50, 4, {u"SERVICE"}, 5), popOn708(50, 50, 4, {u"TWO"}, 50)};
  EXPECT_EQ(writer.addChannel(kCea608, 2, cc3), 0u);
  EXPECT_EQ(writer.addChannel(kCea708, 2, s2), 0u);
  // CEA-608 channel 4 and the unknown kind 7 are refused with 5 and must leave no trace: the file
  // below still holds three records.
  EXPECT_EQ(writer.addChannel(kCea608, 4, cc3), 5u);
  EXPECT_EQ(writer.addChannel(7, 1, cc3), 5u);
  const fs::path path = dir / "p.cce";
  std::ofstream(path) << "old project";
  ASSERT_TRUE(writer.write(path.wstring(), nullptr));
  const Bytes file = bytesOf(path);
  ASSERT_EQ(file.size(), 1053u + 3 * 8131u);
  // The magic fills 15 bytes and byte 15 stays zero. The record count starts at 16, and the path's
  // 512 two-byte units run from 20 to 1043, directly before the channel bits at 1044.
  Bytes expected(1053, 0);
  const char magic[] = "trv cce project";
  std::copy(magic, magic + 15, expected.begin());
  expected[16] = 3;
  // Each path unit is stored low byte first. All eight characters fit in one byte, so the high
  // bytes stay zero, even for 0xE9.
  for (size_t i = 0; i < 8; ++i) expected[20 + 2 * i] = static_cast<uint8_t>(std::string("/m/\xe9.mov")[i]);
  // Channel 2 and service 2 each set bit 2 of their own mask, 1 << 2 = 0x04. Numbers are used as
  // bit positions without an offset.
  expected[1044] = 0x04;
  expected[1045] = 0x04;
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 1053), expected);
  for (size_t k = 0; k < 3; ++k) {
    const uint8_t* record = file.data() + 1053 + k * 8131;
    // The explicit length of 16 brings the three closing zero bytes into the comparison; a plain C
    // string would stop at the first of them.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record), 16), std::string("trv cce block\0\0\0", 16));
    // Records follow the order of the addChannel calls: the one CEA-608 block first, then the two
    // blocks of service 2.
    const CaptionBlock& b = k == 0 ? cc3[0] : s2[k - 1];
    EXPECT_TRUE(std::equal(b.bytes(), b.bytes() + CaptionBlock::kSize, record + 16)) << k;
  }
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"p.cce"});

  CaptionProjectReader reader;
  ASSERT_TRUE(reader.open(path.wstring()));
  EXPECT_EQ(reader.mediaPath(), L"/m/\u00e9.mov");
  // The channel questions are answered from the header, before readBlocks has loaded any record.
  EXPECT_TRUE(reader.hasChannel(kCea608, 2));
  EXPECT_FALSE(reader.hasChannel(kCea608, 0));
  EXPECT_TRUE(reader.hasChannel(kCea708, 2));
  EXPECT_FALSE(reader.hasChannel(kCea708, 0));
  ASSERT_TRUE(reader.readBlocks());
  ASSERT_EQ(reader.recordCount(), 3u);
  EXPECT_EQ(reader.block(2).rowText(0), u"TWO");
  EXPECT_EQ(resolveProjectMediaPath(path.wstring()), L"/m/\u00e9.mov");
  // A project that cannot be opened resolves to the path that was passed in.
  EXPECT_EQ(resolveProjectMediaPath(L"/no/such.cce"), L"/no/such.cce");
}

// A project name of the longest a folder takes is written like any other:
// the partial file beside it is cut to fit, and none is left behind.
TEST(CaptionProject, ANameOfTheLongestLengthIsWritten) {
  vorlan::test::TempDir dir;
  // 251 letters and the four of ".cce" make a name of 255 characters.
  const fs::path path = dir / (std::string(251, 'p') + ".cce");
  std::ofstream(path) << "old project";
  CaptionProjectWriter writer;
  writer.setMediaPath(L"/m/a.mov");
  ASSERT_TRUE(writer.write(path.wstring(), nullptr));
  // Without channels the project is the bare header.
  EXPECT_EQ(fs::file_size(path), 1053u);
  CaptionProjectReader reader;
  ASSERT_TRUE(reader.open(path.wstring()));
  EXPECT_EQ(reader.mediaPath(), L"/m/a.mov");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(CaptionProject, PathsOf511And512UnitsAndLongerOnes) {
  vorlan::test::TempDir dir;
  for (const size_t length : {511u, 512u, 600u}) {
    SCOPED_TRACE(length);
    const std::wstring media(length, L'a');
    CaptionProjectWriter writer;
    writer.setMediaPath(media);
    const fs::path path = dir / "long.cce";
    ASSERT_TRUE(writer.write(path.wstring(), nullptr));
    const Bytes file = bytesOf(path);
    // Unit 510 lies at byte 1040 and unit 511, the last of the field, at 1042. A path of 511 units
    // leaves the last one zero; 512 units fill the field with no terminator, so the reader has to
    // stop at the field's end. 600 units are cut to 512.
    EXPECT_EQ(file[20 + 2 * 510], 'a');
    EXPECT_EQ(file[20 + 2 * 511], length == 511 ? 0 : 'a');
    CaptionProjectReader reader;
    ASSERT_TRUE(reader.open(path.wstring()));
    EXPECT_EQ(reader.mediaPath(), media.substr(0, 512));
  }
}

TEST(CaptionProject, FilesThatLieOrAreDamagedReadAsNoBlocks) {
  vorlan::test::TempDir dir;
  CaptionProjectWriter writer;
  writer.setMediaPath(L"/m.mov");
  writer.addChannel(kCea608, 0, {popOn608(14, 0, 0, {u"X"}, 1, 2)});
  // image() gives the file's bytes without touching the disk, and each case below damages its own
  // copy.
  const Bytes good = writer.image();
  struct Case {
    const char* what;
    Bytes bytes;
    // Opening judges only the header. A wrong count or a damaged record shows up later, in
    // readBlocks.
    bool opens;
  };
  Bytes pastFile = good;
  // Low byte first, these four bytes claim 2147483647 records where the file holds one.
  pastFile[16] = 0xFF, pastFile[17] = 0xFF, pastFile[18] = 0xFF, pastFile[19] = 0x7F;
  Bytes badRecord = good;
  badRecord[1053] = 'x';
  Bytes badMagic = good;
  // Byte 15 is the zero after the magic's text, so this case fails only if all 16 bytes are
  // compared.
  badMagic[15] = '!';
  const Case cases[] = {{"a count past the file", pastFile, true},
                        {"a record without its magic", badRecord, true},
                        {"another magic", badMagic, false},
                        {"shorter than the header", Bytes(good.begin(), good.begin() + 1052), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / "bad.cce";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
    CaptionProjectReader reader;
    ASSERT_EQ(reader.open(path.wstring()), c.opens);
    if (c.opens) EXPECT_EQ(reader.mediaPath(), L"/m.mov");
    EXPECT_FALSE(reader.readBlocks());
    EXPECT_EQ(reader.recordCount(), 0u);
    // The good image has channel 0 marked in its header, yet after a failed readBlocks the reader
    // must no longer report it.
    EXPECT_FALSE(reader.hasChannel(kCea608, 0));
  }
}

TEST(CaptionProject, AFailedWriteLeavesTheOldProject) {
  vorlan::test::TempDir dir;
  CaptionProjectWriter writer;
  EXPECT_FALSE(writer.write((dir / "missing" / "p.cce").wstring(), nullptr));
  // A disk that fills part way: the old file stays whole, no partial file
  // is left.
  writer.addChannel(kCea608, 0, {popOn608(14, 0, 0, {u"X"}, 1, 2)});
  const fs::path target = dir / "kept.cce";
  std::ofstream(target) << "old";
  // The complete image would take 1053 + 8131 = 9184 bytes, so a limit of 4096 stops the write
  // inside the first record. The lambda returns 0 when write reports failure, which makes 0 the
  // expected result.
  EXPECT_EQ(vorlan::test::exitCodeUnderFileSizeLimit(4096, [&] { return writer.write(target.wstring(), nullptr) ? 1 : 0; }),
            0);
  EXPECT_EQ(bytesOf(target), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"kept.cce"});
}

// Two saves of one project whose writes overlap (an autosave and an export
// to the media's project, or two editors of one media): each writes a file
// of its own under a name the file tools pass over, each is told the truth,
// and the project is whole, the one renamed last.
TEST(CaptionProject, SavesWhoseWritesOverlapEachWriteTheirOwnFile) {
  vorlan::test::TempDir dir;
  const fs::path path = dir / "clip.mov.cce";
  CaptionProjectWriter first, second;
  first.setMediaPath(L"/m/first.mov");
  first.addChannel(kCea608, 0, {popOn608(14, 0, 0, {u"FIRST"}, 1, 2)});
  second.setMediaPath(L"/m/second.mov");
  second.addChannel(kCea608, 1, {popOn608(14, 0, 0, {u"SECOND"}, 3, 4)});
  // Both finishing orders are tried on the same path, so the second round also replaces the
  // project left by the first.
  for (const bool firstEndsLast : {true, false}) {
    SCOPED_TRACE(firstEndsLast);
    // Calling writePartial and finish separately lets both partial files exist at once, which a
    // plain write call could not arrange.
    CaptionProjectWriter::Partial a = first.writePartial(path.wstring());
    ASSERT_TRUE(a.written);
    EXPECT_TRUE(vorlan::isPartialFileName(a.name)) << a.name;
    CaptionProjectWriter::Partial b = second.writePartial(path.wstring());
    ASSERT_TRUE(b.written);
    std::vector<std::pair<CaptionProjectWriter::Partial*, const CaptionProjectWriter*>> order = {{&a, &first},
                                                                                                 {&b, &second}};
    // The list is in finishing order. Swapping it puts b first, so that a, the earlier one to be
    // written, is renamed last.
    if (firstEndsLast) std::swap(order[0], order[1]);
    for (const auto& [partial, writer] : order) {
      ASSERT_TRUE(CaptionProjectWriter::finish(*partial));
      // The check runs after each finish, so the project must be complete even while the other
      // partial file is still waiting.
      EXPECT_EQ(bytesOf(path), writer->image());
    }
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"clip.mov.cce"});
  }
}

}  // namespace
