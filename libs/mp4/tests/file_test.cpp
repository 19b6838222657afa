// The file object's reads, the atom tree's headers and paths, the property
// kinds and the descriptor lists.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "box_builder.h"
#include "trv/glue/file_reader.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mp4/cached_reader.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::mp4::test {
namespace {

// Turns an expected MP4Error into "where: message" so a test can compare one string. A null
// pointer from either getter becomes an empty string, since building a std::string from null is
// undefined. Exceptions of other types pass through, and "no error" means f returned normally.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const MP4Error& e) {
    return std::string(e.GetWhere() ? e.GetWhere() : "") + ": " + (e.GetMessage() ? e.GetMessage() : "");
  }
  return "no error";
}

// Records the lengths the file object asks of its reader.
class CountingReader final : public CachedReaderBase {
 public:
  explicit CountingReader(const std::string& bytes)
      : inner_(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}
  const uint8_t* peek(int32_t& length) override { return inner_.peek(length); }
  const uint8_t* read(int32_t& length) override {
    // The length is recorded before the inner read, because it is passed by reference and may come
    // back changed. The list therefore holds what was requested, not what was delivered.
    asked.push_back(length);
    return inner_.read(length);
  }
  bool seek(uint64_t position) override { return inner_.seek(position); }
  uint64_t position() const override { return inner_.position(); }
  uint64_t size() const override { return inner_.size(); }
  std::vector<int32_t> asked;

 private:
  MemoryReader inner_;
};

TEST(FileReads, PrimitivesAndPieces) {
  // The pieces are consumed in order below: 300 characters and their terminator, a counted string
  // whose length is 255 + 255 + 10 = 520, the length 34 in four bytes and again in one, the
  // largest four-byte length, one byte for the bit reads, and 200000 bytes for the long read.
  const std::string bytes = std::string(300, 'x') + std::string(1, '\0') + "\xFF\xFF\x0A" + std::string(520, 'y') +
                            "\x80\x80\x80\x22" + "\x22" + "\xFF\xFF\xFF\xFF" + "\xB4" + std::string(200000, 'z');
  CountingReader reader(bytes);
  MP4File file;
  // These bytes are not a valid atom tree, so an MP4Error is tolerated here. The call is still
  // needed, because it gives the file object its reader; SetPosition(0) then starts the primitive
  // reads from the first byte.
  try {
    file.Read(&reader);
  } catch (const MP4Error&) {
  }
  file.SetPosition(0);
  EXPECT_EQ(file.ReadString().size(), 300u);
  EXPECT_EQ(file.ReadCountedString(1, true).size(), 520u);
  EXPECT_EQ(file.ReadMpegLength(), 34u);
  EXPECT_EQ(file.ReadMpegLength(), 34u);
  const uint64_t before = file.GetPosition();
  // Each byte gives seven bits, so four 0xFF bytes make 2^28 - 1 = 268435455. The last byte still
  // has its continuation bit set, yet the read stops after four, which the position check
  // confirms.
  EXPECT_EQ(file.ReadMpegLength(), 268435455u);
  EXPECT_EQ(file.GetPosition(), before + 4);
  EXPECT_EQ(file.ReadBits(3), 0x5u);  // 0xB4 = 101 10100
  EXPECT_EQ(file.ReadBits(2), 0x2u);
  // Three bits of 0xB4 are still unread. Dropping them puts the next read on a byte boundary, at
  // the first of the 200000 bytes.
  file.FlushReadBits();
  std::vector<uint8_t> big(200000);
  reader.asked.clear();
  file.ReadBytes(big.data(), big.size());
  // A long read reaches the reader in pieces of at most 131072 bytes: 131072 + 68928 = 200000. The
  // earlier requests were cleared so that only this read is counted.
  EXPECT_EQ(reader.asked, (std::vector<int32_t>{131072, 68928}));
  EXPECT_EQ(errorOf([&] { file.ReadUInt8(); }), "MP4ReadBytes: not enough bytes, reached end-of-file");
}

TEST(FileReads, ErrorsOfTheFileObject) {
  Opened empty("");
  EXPECT_FALSE(empty.read());
  EXPECT_EQ(empty.error(), "no such property - moov.mvhd.modificationTime");
  // 90000 ticks at 90000 per second are one second, which is 1000 ticks at 1000 per second.
  EXPECT_EQ(MP4ConvertTime(90000, 90000, 1000), 1000.0);
  EXPECT_EQ(errorOf([] { MP4ConvertTime(1, 0, 1); }), "MP4ConvertTime: division by zero");
  MP4Array<uint32_t> array;
  array.Add(1);
  array.Add(2);
  array.Add(3);
  try {
    // Three elements make 2 the last valid index, so 3 is the first one that must throw. FAIL() is
    // reached only if it does not.
    array[3];
    FAIL();
  } catch (const MP4Error& e) {
    EXPECT_EQ(e.GetErrorNumber(), 34);
    EXPECT_STREQ(e.GetMessage(), "index 3 of 3");
    EXPECT_STREQ(e.GetWhere(), "MP4Array::[]");
  }
  EXPECT_STREQ(MP4NormalizeTrackType("sound"), "soun");
  EXPECT_STREQ(MP4NormalizeTrackType("avc1"), "vide");
  EXPECT_STREQ(MP4NormalizeTrackType("text"), "text");
}

TEST(AtomTree, HeaderForms) {
  // A 64-bit size of 40, a container whose child passes its end, a udta
  // terminator, stray bytes, and a last atom of size 0.
  const std::string large = u32(1) + "free" + u64(40) + zeros(24);
  // moov has 24 bytes, 8 of them its header, but its child claims 100. The child's end is expected
  // to be cut back to the end of moov, so that udta is still found as the next atom.
  const std::string clipped = u32(24) + "moov" + u32(100) + "trak" + zeros(8);
  const std::string udta = box("udta", box("cprt", u32(0) + u16(0) + std::string(1, '\0')) + u32(0));
  // Five bytes are too few for an eight-byte atom header, so they must not become a second child
  // of minf.
  const std::string stray = box("minf", box("vmhd", zeros(12)) + "abcde");
  // Size 0 runs to the end of the file, so this atom has to come last; anything placed after it
  // would become part of its body.
  const std::string toEnd = u32(0) + "mdat" + zeros(10);
  Opened opened(large + clipped + udta + stray + toEnd);
  opened.read();
  MP4Atom& root = opened.root();
  ASSERT_EQ(root.GetNumberOfChildAtoms(), 5u);
  MP4Atom* free = root.GetChildAtom(0);
  EXPECT_EQ(free->GetHeaderSize(), 16u);
  EXPECT_EQ(free->GetSize(), 24u);
  EXPECT_TRUE(free->HasLargeSize());
  MP4Atom* moov = root.GetChildAtom(1);
  ASSERT_EQ(moov->GetNumberOfChildAtoms(), 1u);
  EXPECT_EQ(moov->GetChildAtom(0)->GetEnd(), moov->GetEnd());
  EXPECT_EQ(root.GetChildAtom(2)->GetNumberOfChildAtoms(), 1u);
  EXPECT_EQ(root.GetChildAtom(3)->GetNumberOfChildAtoms(), 1u);
  MP4Atom* mdat = root.GetChildAtom(4);
  EXPECT_TRUE(mdat->HasSizeToEnd());
  EXPECT_EQ(mdat->GetEnd(), opened.file().GetSize());
}

TEST(AtomTree, Paths) {
  const std::string trak0 = box("trak", box("mdia", box("mdhd", zeros(4))));
  // Only the second track carries a time scale of 777, after eight bytes of version 0 times, so
  // reading that value shows that the index picked the right track.
  const std::string trak1 = box("trak", box("mdia", fullBox("mdhd", 0, 0, zeros(8) + u32(777) + zeros(8))));
  Opened opened(box("moov", trak0 + trak1));
  opened.read();
  MP4Atom* second = opened.file().FindAtom("moov.trak[1].mdia");
  ASSERT_NE(second, nullptr);
  // Atom names in a path match without regard to case, and "*" matches any name, with the index
  // counting the matches. An index past the last match gives null, and an empty path gives the
  // root.
  EXPECT_EQ(opened.file().FindAtom("moov.TRAK[1].MDIA"), second);
  EXPECT_EQ(opened.file().FindAtom("moov.trak[5]"), nullptr);
  EXPECT_EQ(opened.file().FindAtom("moov.*[1].mdia"), second);
  EXPECT_EQ(opened.file().FindAtom(""), &opened.root());
  EXPECT_EQ(opened.file().GetIntegerProperty("moov.trak[1].mdia.mdhd.timeScale"), 777u);
  // Unlike atom names, the final property name is case-sensitive: "TimeScale" does not find
  // "timeScale".
  EXPECT_EQ(errorOf([&] { opened.file().GetIntegerProperty("moov.trak[1].mdia.mdhd.TimeScale"); }),
            "MP4File::FindIntegerProperty: no such property - moov.trak[1].mdia.mdhd.TimeScale");
  EXPECT_EQ(errorOf([&] { opened.file().GetIntegerProperty("moov.trak[1].mdia.mdhd.reserved"); }),
            "MP4File::FindIntegerProperty: type mismatch - property moov.trak[1].mdia.mdhd.reserved type 8");
}

TEST(AtomTree, NestingIsBounded) {
  // Built from the inside out: one empty box and 200 wrappers make 201 levels. The read has to
  // stop with an error instead of recursing through them all.
  std::string nested = box("mdia", "");
  for (int i = 0; i < 200; ++i) nested = box("mdia", nested);
  Opened opened(nested);
  EXPECT_FALSE(opened.read());
  EXPECT_EQ(opened.error(), "atoms nested too deeply");
}

TEST(Properties, KindsReadTheirBytes) {
  // hdlr-less boxes used as carriers: "frma" (u32), "payt" (u32, counted string), "sdp " (text).
  struct Case {
    std::string bytes;
    std::string path;
    std::string value;
  };
  // Table names ignore case but column names do not, and a row index equal to the row count finds
  // nothing. "\x03" stands apart from "abc" because a and the letters after it are hex digits and
  // would join the escape.
  const std::vector<Case> cases = {
      {box("payt", u32(7) + std::string(1, '\0')) + box("free", ""), "payt.rtpMap", ""},
      {box("payt", u32(7) + "\x03" "abc"), "payt.rtpMap", "abc"},
      {box("stsz", u32(0) + u32(0) + u32(0)), "stsz.entries", "<table 0>"},
      {box("stsz", u32(0) + u32(0) + u32(0)), "stsz.entries[0].sampleSize", "<none>"},
      {box("stsz", u32(0) + u32(0) + u32(3) + u32(1) + u32(2) + u32(3)), "STSZ.ENTRIES[2].sampleSize", "3"},
      {box("stsz", u32(0) + u32(0) + u32(3) + u32(1) + u32(2) + u32(3)), "stsz.entries[3].sampleSize", "<none>"},
      {box("stsz", u32(0) + u32(0) + u32(3) + u32(1) + u32(2) + u32(3)), "stsz.entries[1].SampleSize", "<none>"},
  };
  for (const Case& c : cases) {
    Opened opened(c.bytes);
    opened.read();
    EXPECT_EQ(valueAt(opened, c.path), c.value) << c.path;
  }
  // A double of 0.1 narrows to the single-precision 0.1.
  Opened v2(box("lpcm", zeros(6) + u16(1) + u16(2) + u16(0) + u32(0) + zeros(16) + u64(0x3FB999999999999Aull) + zeros(28)));
  v2.read();
  MP4Property* rate = nullptr;
  ASSERT_TRUE(v2.root().FindProperty("lpcm.sampleRate", &rate));
  EXPECT_EQ(static_cast<MP4FloatProperty*>(rate)->GetValue(), 0.1f);
}

TEST(Properties, SettersAndUnicode) {
  MP4Integer16Property narrow("n");
  // Only the low 16 bits are kept, so 0x1FFFF becomes 0xFFFF without an error.
  narrow.SetValue(0x1FFFF);
  EXPECT_EQ(narrow.GetValue(), 0xFFFFu);
  narrow.SetReadOnly(true);
  try {
    narrow.SetValue(1);
    FAIL();
  } catch (const MP4Error& e) {
    EXPECT_EQ(e.GetErrorNumber(), 13);
    EXPECT_STREQ(e.GetMessage(), "property is read-only");
  }
  MP4BitfieldProperty forty("b", 40);
  // Forty one bits do not fit in 32, so this shows that the value is not narrowed on the way
  // through.
  forty.SetValue(0xFFFFFFFFFFull);
  EXPECT_EQ(forty.GetValue(), 0xFFFFFFFFFFull);

  // The count 3 is in 16-bit characters, so the string takes 1 + 2 * 3 = 7 bytes and "!" must stay
  // unread. Explicit lengths keep the embedded zeros, which would otherwise end the literals
  // early.
  const std::string bytes = std::string("\x03", 1) + std::string("a\0b\0c\0", 6) + "!";
  MemoryReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  MP4File file;
  try {
    file.Read(&reader);
  } catch (const MP4Error&) {
  }
  file.SetPosition(0);
  MP4StringProperty text("t", true, true);
  text.Read(file, 0);
  EXPECT_EQ(file.GetPosition(), 7u);
  EXPECT_EQ(text.GetValueLength(), 6u);
  // With no size given, a bytes property reads nothing and leaves the position alone.
  MP4BytesProperty none("z");
  none.Read(file, 0);
  EXPECT_EQ(file.GetPosition(), 7u);
}

// The body length is written as one byte, so esBody must stay below 128 bytes; a set top bit would
// be taken as a sign that more length bytes follow.
std::string esdsWith(const std::string& esBody) { return fullBox("esds", 0, 0, u8(3) + u8(esBody.size()) + esBody) + box("free", zeros(8)); }

TEST(Descriptors, ListsAndBodies) {
  // Tag 4 with 13 bytes of body: 1 + 1 + 3 + 4 + 4. The maximum bitrate is 1 and the average 2,
  // which the checks below look for.
  const std::string decConfig = u8(4) + u8(13) + u8(0x40) + u8(0x15) + u24(0) + u32(1) + u32(2);
  struct Case {
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> checks;
  };
  // Lengths are counted by hand and must change with the fields: the first SL body is 1 + 4 + 4 =
  // 9. Its resolution of 1000 comes from the predefined value, not from the bytes. In the last
  // case 0xE0 sets the top three flag bits, which bring in the 16-bit ID, the counted URL and the
  // OCR ID, in that order.
  const std::vector<Case> cases = {
      // SL predefined 1: one byte and two 32-bit time stamps.
      {esdsWith(u16(1) + u8(0) + decConfig + u8(6) + u8(9) + u8(1) + u32(5) + u32(6)),
       {{"esds.slConfigDescr[0].startDecodingTimeStamp", "5"},
        {"esds.slConfigDescr[0].startCompositionTimeStamp", "6"},
        {"esds.slConfigDescr[0].timeStampResolution", "1000"}}},
      // SL predefined 0 reads its flags and lengths.
      {esdsWith(u16(1) + u8(0) + decConfig + u8(6) + u8(24) + u8(0) + u8(0x01) + u32(90000) + u32(0) + u8(0) +
                u8(0) + u8(0) + u8(0) + u16(0) + u32(25) + u16(1) + u16(1)),
       {{"esds.slConfigDescr[0].timeStampResolution", "90000"}, {"esds.slConfigDescr[0].durationFlag", "1"},
        {"esds.slConfigDescr[0].timeScale", "25"}, {"esds.slConfigDescr[0].reserved", "3"}}},
      // A body 4 bytes longer than its fields: the bytes end the ES lists (tag 0 is outside them).
      {esdsWith(u16(1) + u8(0) + u8(4) + u8(17) + u8(0x40) + u8(0x15) + u24(0) + u32(1) + u32(2) + zeros(4)),
       {{"esds.decConfigDescr[0].avgBitrate", "2"}, {"esds.slConfigDescr", "<descriptors 0>"}}},
      // A QoS qualifier of a tag the factory does not know keeps its body.
      {esdsWith(u16(1) + u8(0) + u8(12) + u8(5) + u8(0) + u8(5) + u8(2) + "hi"),
       {{"esds.qosDescr[0].qualifiers[0].data", "6869"}}},
      // Byte 18 where a tag is expected ends the list.
      {esdsWith(u16(1) + u8(0) + u8(18) + u8(0)), {{"esds.decConfigDescr", "<descriptors 0>"}, {"esds.ESID", "1"}}},
      // ES flags choose the optional fields.
      {esdsWith(u16(1) + u8(0xE0) + u16(7) + u8(2) + "ab" + u16(9) + decConfig),
       {{"esds.dependsOnESID", "7"}, {"esds.URL", "ab"}, {"esds.OCRESID", "9"}, {"esds.decConfigDescr[0].maxBitrate", "1"}}},
  };
  for (const Case& c : cases) {
    Opened opened(c.bytes);
    opened.read();
    for (const auto& [path, value] : c.checks) EXPECT_EQ(valueAt(opened, path), value) << path;
  }
  // The factories return raw pointers that the caller owns. For an unknown tag they differ:
  // MP4CreateDescriptor(20) gives null, while the QoS factory gives a generic object.
  std::unique_ptr<MP4Descriptor> creator(MP4CreateDescriptor(72));
  EXPECT_STREQ(creator->GetClassName(), "MP4CreatorDescriptor");
  EXPECT_EQ(MP4CreateDescriptor(20), nullptr);
  std::unique_ptr<MP4Descriptor> unknownQos(MP4CreateQosQualifier(5));
  EXPECT_STREQ(unknownQos->GetClassName(), "MP4UnknownQosQualifier");
}

}  // namespace
}  // namespace vorlan::mp4::test

namespace vorlan::mp4::test {
namespace {

// The cached reader over a file larger than its windows answers like the
// bytes themselves, for every mix of seeks, peeks, reads and long copies,
// with fills that follow the reads and with read ahead.
TEST(CachedReaderWindow, AnswersLikeTheBytes) {
  // The fixed seed makes a failing step repeatable. The generator runs on between the two passes,
  // so the read-ahead pass sees a different sequence of steps.
  std::mt19937 random(11);
  // Three windows and a remainder, so that the last window is only partly filled.
  std::string bytes(3 * kCachedReaderWindow + 12345, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  vorlan::test::TempDir folder("mp4-reader");
  vorlan::test::writeFile(folder / "bytes.bin", bytes);
  trv::FileReader file;
  ASSERT_TRUE(file.open(vorlan::fromUtf8((folder / "bytes.bin").string()).c_str()));
  for (const bool readAhead : {false, true}) {
    CachedReader reader(&file);
    reader.setReadAhead(readAhead);
    EXPECT_EQ(reader.size(), bytes.size());
    // The model of where the reader should be; it is advanced by hand and compared after each
    // step.
    uint64_t position = 0;
    std::vector<uint8_t> copy(2 * kCachedReaderWindow);
    for (int step = 0; step < 3000; ++step) {
      // 0 seeks and then does a short read, 1 peeks, 2 reads short, 3 reads up to just over a
      // window, and 4 copies into a buffer.
      const int what = static_cast<int>(random() % 5);
      if (what == 0) {
        // The target may lie up to 9 bytes past the end; reads there must return nothing, and the
        // position must stay where it was put.
        position = random() % (bytes.size() + 10);
        reader.seek(position);
      }
      const uint64_t left = position < bytes.size() ? bytes.size() - position : 0;
      // The clamp keeps the pointer inside the string, or one past its end, when the position lies
      // beyond the data.
      const char* expected = bytes.data() + std::min<uint64_t>(position, bytes.size());
      if (what == 4) {
        // Copies short and long, from a window and straight from the file.
        const uint64_t asked = random() % 2 ? random() % 5000 : random() % copy.size();
        const uint64_t got = reader.readInto(copy.data(), asked);
        // A copy may span several windows, so only the bytes left in the file limit it, unlike
        // peek and read below.
        ASSERT_EQ(got, std::min(asked, left)) << step;
        ASSERT_EQ(std::memcmp(copy.data(), expected, got), 0) << step;
        position += got;
        ASSERT_EQ(reader.position(), position) << step;
        continue;
      }
      int32_t length = static_cast<int32_t>(random() % (what == 3 ? kCachedReaderWindow + 5 : 300));
      // The call overwrites length with the count delivered, so the request is saved for the
      // comparison.
      const int32_t asked = length;
      const uint8_t* got = what == 1 ? reader.peek(length) : reader.read(length);
      // One peek or read returns at most a window, even when more was asked and more is left.
      ASSERT_EQ(uint64_t(length), std::min<uint64_t>(asked, std::min<uint64_t>(left, kCachedReaderWindow))) << step;
      ASSERT_EQ(std::memcmp(got, expected, length), 0) << step;
      if (what != 1) position += length;
      ASSERT_EQ(reader.position(), position) << step;
    }
  }
}

}  // namespace
}  // namespace vorlan::mp4::test
