// Hostile input: counts beyond their payload, sizes near 2^32, truncated
// files. Reading either succeeds or raises MP4Error; nothing is sized from a
// count the payload cannot hold.
#include <gtest/gtest.h>

#include "box_builder.h"
#include "movie_builder.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::mp4::test {
namespace {

// Feeds damaged or contradictory MP4 bytes to the reader and checks that it ends in an MP4Error or
// a bounded answer. The first test takes crafted boxes from one shared list by index and compares
// the error text that reading leaves behind. The second gives a track whose boxes are well formed
// but whose sample tables contradict each other, so reading succeeds and the look-ups must fail.
// The last cuts generated files at many lengths and reads samples from whatever still opens.
struct Hostile {
  const char* name;
  std::string bytes;
  const char* error;  // the message reading raises, or null when reading succeeds
};

// Wraps the body in a descriptor of tag 3 with a single length byte. The body must stay below 128
// bytes, because the top bit of a length byte means that another one follows.
std::string esdsWith(const std::string& esBody) {
  return fullBox("esds", 0, 0, u8(3) + u8(esBody.size()) + esBody);
}

// Built on the first call and shared from then on. The tests refer to entries by index, so new
// ones can be added anywhere in the list.
const std::vector<Hostile>& Cases() {
  // The counts are checked against the bytes left: the co64 entry claims 3 offsets of 8 bytes, 24
  // in all, but carries 16. Descriptor lengths hold 7 bits a byte, so FF FF FF 7F gives 2^28 - 1 =
  // 268435455. In the wrapping case the large box starts at 16, after two 8-byte boxes, and 16 +
  // (2^64 - 8) wraps to 8, the start of the second one; a reader that trusted the sum would go
  // round for ever.
  static const std::vector<Hostile> cases = {
      {"stsz count beyond its payload", fullBox("stsz", 0, 0, u32(0) + u32(0xFFFFFFFF) + u32(1)),
       "entries count 4294967295 exceeds its atom"},
      {"stts count beyond its payload", fullBox("stts", 0, 0, u32(0x10000000) + u32(1) + u32(1)),
       "entries count 268435456 exceeds its atom"},
      {"co64 count beyond its payload", fullBox("co64", 0, 0, u32(3) + u64(1) + u64(2)),
       "entries count 3 exceeds its atom"},
      {"elst count beyond its payload", fullBox("elst", 0, 0, u32(0x7FFFFFFF) + zeros(12)),
       "entries count 2147483647 exceeds its atom"},
      {"avcC parameter set longer than the file",
       box("avcC", u8(1) + u8(100) + u8(0) + u8(31) + u8(0xFF) + u8(0xE1) + u16(0xFFFF) + zeros(4)) + box("free", zeros(70)),
       "not enough bytes, reached end-of-file"},
      {"decoder-specific size of 2^28 - 1",
       esdsWith(u16(1) + u8(0) + u8(4) + u8(0x80 | 0x7F) + u8(0xFF) + u8(0xFF) + u8(0x7F) + u8(0x40) + u8(0x15) + u24(0) +
                u32(1) + u32(2) + u8(5) + u8(0xFF) + u8(0xFF) + u8(0xFF) + u8(0x7F) + "ab"),
       "info value size 268435455 exceeds its atom"},
      {"an IPMP descriptor where no list takes one",
       esdsWith(u16(1) + u8(0) + u8(4) + u8(13) + u8(0x40) + u8(0x15) + u24(0) + u32(1) + u32(2) + u8(6) + u8(1) + u8(2)) +
           fullBox("iods", 0, 0, u8(16) + u8(9) + u16(0x004F) + zeros(5) + u8(11) + u8(2) + u8(1) + u16(0)),
       nullptr},
      {"registration body shorter than its fields",
       esdsWith(u16(1) + u8(0) + u8(13) + u8(2) + u16(0)) + box("free", zeros(16)),
       "overran descriptor"},
      {"a 64-bit size far past the end", u32(1) + "moov" + u64(1ull << 62) + box("trak", ""), nullptr},
      {"sizes below the header length", u32(3) + "moov" + zeros(5) + u32(2) + "free" + zeros(10), nullptr},
      {"data and name boxes shorter than their fixed fields",
       box("ilst", box(u32(1), box("data", u32(1)) + box("name", u16(0)))) + box("free", zeros(8)), nullptr},
      {"ftyp shorter than its brands count", box("ftyp", "qt") + box("free", zeros(8)), nullptr},
      {"a million tiny atoms", box("moov", [] {
         std::string many;
         // An empty box is just its 8-byte header, so this makes 800000 bytes that are nothing but
         // boxes.
         for (int i = 0; i < 100000; ++i) many += box("free", "");
         return many;
       }()),
       "too many atoms, descriptors or entries for the file size"},
      {"descriptors past the end of their atom",
       esdsWith(u16(1) + u8(0)) + std::string(64, '\x03') + box("free", zeros(8)), nullptr},
      {"a 64-bit size that wraps back to a box before it",
       box("free", "") + box("free", "") + u32(1) + "moov" + u64(~0ull - 7) + box("trak", ""), nullptr},
      {"a string without its terminator", box("cprt", u32(0) + u16(0) + std::string(200, 'x')),
       "not enough bytes, reached end-of-file"},
  };
  return cases;
}

class HostileBoxes : public ::testing::TestWithParam<size_t> {};

TEST_P(HostileBoxes, FailWithAnErrorOrReadWithinBounds) {
  const Hostile& c = Cases()[GetParam()];
  Opened opened(c.bytes);
  opened.read();  // no moov in these: only the tree and its error matter
  // Inputs without an expected message still end with an error text: none of them holds an mvhd,
  // so the property looked up there is missing.
  if (c.error) EXPECT_EQ(opened.error(), c.error) << c.name;
  else EXPECT_EQ(opened.error(), "no such property - moov.mvhd.modificationTime") << c.name;
}

// The range leaves out its upper end, so the indexes run from 0 to the last entry and follow the
// list as it grows.
INSTANTIATE_TEST_SUITE_P(Cases, HostileBoxes, ::testing::Range<size_t>(0, Cases().size()));

TEST(HostileTables, LookUpsFailCleanly) {
  for (bool inFile : {false, true}) {
    SCOPED_TRACE(inFile ? "offsets in the file" : "offsets in memory");
    TrackTables t;
    t.stts = {{4, 10}};
    // Finding a sample's chunk means dividing by this number, so a zero has to be caught before
    // the division.
    t.stsc = {{1, 0, 1}};  // no samples per chunk
    t.sizes = {5, 5, 5, 5};
    t.chunks = {8};
    t.sdtp = "\x20";  // shorter than the samples
    Opened opened(movie({trakBox(t)}, zeros(20)), inFile);
    ASSERT_TRUE(opened.read()) << opened.error();
    MP4Track* track = opened.file().GetTrackAt(0);
    uint32_t size = 0, toEnd = 0;
    // Offset 0 is how this look-up reports failure, while the calls below raise for the same
    // tables.
    EXPECT_EQ(track->GetSampleFileOffset(1, &size, &toEnd), 0u);
    uint8_t buffer[8];
    // The buffer takes 8 bytes and the sample has 5, so the error cannot come from a lack of room.
    uint32_t capacity = sizeof buffer;
    EXPECT_THROW(track->ReadSample(1, buffer, &capacity), MP4Error);
    EXPECT_THROW(track->GetChunkIdOfSample(1), MP4Error);
    // Sample 3 lies past the single flag byte and gets 0, not an error.
    EXPECT_EQ(track->GetSampleDependencyFlags(3), 0);
    EXPECT_FALSE(track->HasPaddedChunkStarts());

    t.stsc = {{9, 1, 1}};  // a chunk that does not exist
    Opened missing(movie({trakBox(t)}, zeros(20)), inFile);
    ASSERT_TRUE(missing.read());
    EXPECT_EQ(missing.file().GetTrackAt(0)->GetSampleFileOffset(1, &size, &toEnd), 0u);
  }
}

// Every cut of real files: reading and reading their samples raise or succeed.
TEST(HostileFiles, TruncatedFilesRaiseOrRead) {
  const auto prores = vorlan::test::fixture(vorlan::test::recipes::proresMovWithTimecode(5));
  // With faststart the moov comes before the media, so a cut inside the media leaves the tables
  // whole but pointing past the end.
  const auto faststart = vorlan::test::fixture(
      {"mp4_faststart.mov",
       {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.2", "-f", "lavfi", "-i",
        "sine=sample_rate=48000:duration=0.2", "-c:v", "prores_ks", "-c:a", "pcm_s16le", "-movflags", "faststart"}});
  size_t opened = 0, failed = 0;
  for (const auto& path : {prores, faststart}) {
    const std::string bytes = vorlan::test::readFile(path);
    // Steps are 1 byte up to 64 and then grow with the position, 101 bytes at 6400, so starts are
    // cut finely and long files stay affordable. The full length is not tried.
    for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 64) {
      // Odd cuts leave the tables in the file and even ones read them into memory.
      Opened file(bytes.substr(0, cut), cut % 2 == 1);
      if (!file.read()) {
        ++failed;
        continue;
      }
      ++opened;
      std::vector<uint8_t> buffer(1 << 20);
      for (uint32_t i = 0; i < file.file().GetTrackCount(); ++i) {
        MP4Track* track = file.file().GetTrackAt(i);
        for (uint32_t n = 1; n <= std::min<uint32_t>(track->GetNumberOfSamples(), 40); ++n) {
          // Set again for each sample, because the call takes the capacity in this variable and
          // returns the sample's size in it.
          uint32_t size = static_cast<uint32_t>(buffer.size());
          // Other exception types are not caught, so they fail the test.
          try {
            track->ReadSample(n, buffer.data(), &size);
          } catch (const MP4Error&) {
          }
        }
      }
    }
  }
  // Both outcomes must occur, or the loop would have tested just one of them.
  EXPECT_GT(opened, 0u);
  EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace vorlan::mp4::test
