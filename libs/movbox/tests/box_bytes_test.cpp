// Boxes whose bytes are fixed, as one table of builder and expected bytes.
#include <gtest/gtest.h>

#include <functional>

#include "box_hex.h"
#include "vorlan/movbox/entries.h"
#include "vorlan/movbox/moov.h"

namespace {

using namespace vorlan::movbox;
using movboxtest::hex;
using movboxtest::hexOf;

// Two hex digits stand for one byte, so z(18) is 36 characters.
std::string z(size_t bytes) { return std::string(2 * bytes, '0'); }

// Sets the colour indices and pixel spacing explicitly, so the entry built from it does not rest
// on defaults chosen by frame size.
TrakInfo proresHd() {
  TrakInfo info;
  info.format = fourCC("apch");
  info.width = 1920;
  info.height = 1080;
  info.colourPresent = 1;
  info.primariesIndex = 1;
  info.transferFunctionIndex = 1;
  info.matrixIndex = 1;
  info.hSpacing = info.vSpacing = 1;
  setText32(info.compressorName, "Apple ProRes 422 HQ");
  return info;
}

// Labels are set for both channels and marked valid, which adds a chan box to the expected entry.
// A test that wants the entry without one clears channelLabelsValid.
TrakInfo stereoLpcm(uint32_t littleEndian) {
  TrakInfo info;
  info.format = fourCC("lpcm");
  info.channelCount = 2;
  info.bitsPerSample = 24;
  info.sampleRate = 48000;
  info.littleEndian = littleEndian;
  info.channelLabelsValid = 1;
  info.channelLabels[0] = 1;
  info.channelLabels[1] = 2;
  return info;
}

// Scale and duration together give the frame rate: 30000 and 1001 are 29.97 frames per second,
// which the table expects as a rounded count of 30 (1e). An empty reel name still yields a name
// box, with length 0.
TrakInfo timecode(const char* reel, uint32_t scale, uint32_t duration, uint8_t drop) {
  TrakInfo info;
  info.timecodeTimescale = scale;
  info.timecodeFrameDuration = duration;
  info.dropFrame = drop;
  setText32(info.reelName, reel);
  return info;
}

// build is a function, so each test makes its own box when it runs. name becomes part of the
// test's name, where GoogleTest accepts only letters, digits and underscores and needs each one to
// be unique.
struct BoxCase {
  const char* name;
  std::function<AtomPtr()> build;
  std::string expected;
};

// GoogleTest finds this by argument type and prints the case name for a parameter instead of its
// raw bytes.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

// The 20 bytes that follow size and code in a video sample entry: six reserved bytes, data
// reference index 1, version and revision 0, the vendor code and four zero bytes.
const std::string kVide = "000000000000" "0001" "0000" "0000" + hexOf("appl") + "00000000";

class BoxBytes : public testing::TestWithParam<BoxCase> {};

// Compares hex text, so a mismatch shows the differing digits directly. The second check ties
// getSize to the bytes actually written, because a box can have the right content and still report
// a wrong length.
TEST_P(BoxBytes, WritesTheExpectedBytes) {
  const BoxCase& c = GetParam();
  AtomPtr box = c.build();
  const std::vector<uint8_t> bytes = movboxtest::bytesOf(*box);
  EXPECT_EQ(hex(bytes), c.expected);
  EXPECT_EQ(bytes.size(), box->getSize());
}

// The two track numbers differ, so swapped references would show in the bytes.
AtomPtr tref45() {
  auto tref = std::make_shared<Tref>(true);
  tref->setTimecodeTrack(4);
  tref->setCaptionTrack(5);
  return tref;
}

// Puts one field of each listed kind into a single box. 1.0 becomes 00010000 with 16 fraction bits
// and 40000000 with 30, and decimal 2005 in BCD reads 2005 in hex. The name takes 32 bytes: a
// length byte, expected as 1f even for 13 letters, and 31 bytes of zero-padded text. With the
// 8-byte header that makes 54 bytes, hex 36.
AtomPtr mpegTimes(const char* code) {
  auto box = makeBox(fourCC("test"));
  box->addReal(Kind::Fix16, 1.0, "fix16");
  box->addReal(Kind::Fix30, 1.0, "fix30");
  box->add(Kind::I16, 256, "i16");
  box->add(Kind::Bcd16, 2005, "bcd16");
  box->add(Kind::Bcd8, 3, "bcd8");
  box->add(Kind::Bcd8, 0, "bcd8");
  box->addName32(code, "name32");
  return box;
}

// Expected strings are split by field and begin with the box size in hex, which must match the sum
// of the parts. For the ProRes entry 86 bytes of fixed fields, colr 18, fiel 10, pasp 16 and 4
// closing zero bytes make 134, hex 86. The colr and pasp cases with no explicit values pin the
// defaults picked from the frame size, and the interlaced ARES case expects the field height 540
// (21c) instead of 1080.
INSTANTIATE_TEST_SUITE_P(
    Table, BoxBytes,
    testing::Values(
        BoxCase{"empty", [] { return makeBox(fourCC("free")); }, "00000008" + hexOf("free")},
        BoxCase{"fields", [] { return mpegTimes("Media Handler"); },
                "00000036" + hexOf("test") + "00010000" "40000000" "0100" "2005" "03" "00" "1f" +
                    hexOf("Media Handler") + z(18)},
        BoxCase{"ftyp_qt", [] { return makeFtyp(fourCC("qt  ")); },
                "00000020" + hexOf("ftyp") + hexOf("qt  ") + "20050300" + hexOf("qt  ") + z(12)},
        BoxCase{"ftyp_mp42", [] { return makeFtyp(fourCC("mp42")); },
                "00000020" + hexOf("ftyp") + hexOf("mp42") + "00000000" + hexOf("mp42") + "00000000" "00000008" +
                    hexOf("free")},
        BoxCase{"udta_marker", [] { return makeUdta(true); },
                "00000010" + hexOf("udta") + "00000008" + hexOf("mrlw")},
        BoxCase{"tref_captions", tref45,
                "00000020" + hexOf("tref") + "0000000c" + hexOf("tmcd") + "00000004" "0000000c" + hexOf("clcp") +
                    "00000005"},
        // No reference names track 0: a reference never set leaves its bytes
        // to a free box behind the tref.
        BoxCase{"tref_without_caption_track",
                [] {
                  // The whole stays at 32 bytes, as with both references set: the tref shrinks to
                  // 20 and a free box takes the other 12. A later rewrite can therefore add the
                  // caption reference without moving what follows.
                  auto tref = std::make_shared<Tref>(true);
                  tref->setTimecodeTrack(4);
                  return tref;
                },
                "00000014" + hexOf("tref") + "0000000c" + hexOf("tmcd") + "00000004" "0000000c" + hexOf("free") +
                    z(4)},
        BoxCase{"tref_without_tracks", [] { return std::make_shared<Tref>(false); },
                "00000014" + hexOf("free") + z(12)},
        BoxCase{"name_reel", [] { return makeName("REEL01"); },
                "00000012" + hexOf("name") + "0006" "0000" + hexOf("REEL01")},
        BoxCase{"colr_default_hd", [] { return makeColr(TrakInfo{.width = 1920, .height = 1080}); },
                "00000012" + hexOf("colr") + hexOf("nclc") + "0001" "0001" "0001"},
        BoxCase{"colr_pal", [] { return makeColr(TrakInfo{.width = 720, .height = 576}); },
                "00000012" + hexOf("colr") + hexOf("nclc") + "0005" "0001" "0006"},
        BoxCase{"colr_uhd", [] { return makeColr(TrakInfo{.width = 3840, .height = 2160}); },
                "00000012" + hexOf("colr") + hexOf("nclc") + "0009" "0010" "0009"},
        BoxCase{"fiel_progressive", [] { return makeFiel(0); }, "0000000a" + hexOf("fiel") + "0100"},
        BoxCase{"fiel_top_first", [] { return makeFiel(9); }, "0000000a" + hexOf("fiel") + "0209"},
        BoxCase{"pasp_pal_default", [] { return makePasp(720, 576, 0, 0); },
                "00000010" + hexOf("pasp") + "0000003b" "00000036"},
        BoxCase{"pasp_ntsc_default", [] { return makePasp(720, 486, 0, 0); },
                "00000010" + hexOf("pasp") + "0000000a" "0000000b"},
        BoxCase{"pasp_given", [] { return makePasp(1920, 1080, 15, 10); },
                "00000010" + hexOf("pasp") + "0000000f" "0000000a"},
        BoxCase{"ares_interlaced", [] { return makeAres(1241, 1920, 1080, 1); },
                "00000078" + hexOf("ARES") + hexOf("ARES") + hexOf("0001") + "000004d9" "00000780" "0000021c"
                "00000002" "00000000" "00000004" + z(80)},
        BoxCase{"adhr_hqx", [] { return makeAdhr(1271, 10); },
                "00000020" + hexOf("ADHR") + hexOf("0001") + "000004f7" "00000000" "00000002" "0000" "0000" "0000"
                "0000"},
        BoxCase{"prores_entry",
                [] { return makeVideoEntry(proresHd()); },
                "00000086" + hexOf("apch") + kVide + "000003ff" "07800438" "00480000" "00480000" "00000000" "0001"
                "1f" + hexOf("Apple ProRes 422 HQ") + z(12) + "0018" "ffff" "00000012" + hexOf("colr") +
                    hexOf("nclc") + "000100010001" "0000000a" + hexOf("fiel") + "0100" "00000010" + hexOf("pasp") +
                    "0000000100000001" "00000000"},
        BoxCase{"lpcm_stereo_24_le",
                [] { return makeSoundEntry(stereoLpcm(1)); },
                "000000ae" + hexOf("lpcm") + "000000000000" "0001" "0002" "0000" "00000000" "0003" "0010" "fffe"
                "0000" "00010000" "00000048" "40e7700000000000" "00000002" "7f000000" "00000018" "0000000c"
                "00000006" "00000001" "00000026" + hexOf("wave") + "0000000c" + hexOf("frma") + hexOf("lpcm") +
                    "0000000a" + hexOf("enda") + "0001" "00000008" "00000000" "00000040" + hexOf("chan") +
                    "00000000" "00000000" "00000000" "00000002" "00000001" + z(16) + "00000002" + z(16)},
        BoxCase{"lpcm_stereo_24_be_flags",
                [] {
                  // Differs from the previous case in two ways. Big-endian samples add bit 2 to
                  // the format flags, turning 0c into 0e, and set enda to 0. Without valid labels
                  // the 64-byte chan box is gone, so the size falls from 174 (ae) to 110 (6e).
                  TrakInfo info = stereoLpcm(0);
                  info.channelLabelsValid = 0;
                  return makeSoundEntry(info);
                },
                "0000006e" + hexOf("lpcm") + "000000000000" "0001" "0002" "0000" "00000000" "0003" "0010" "fffe"
                "0000" "00010000" "00000048" "40e7700000000000" "00000002" "7f000000" "00000018" "0000000e"
                "00000006" "00000001" "00000026" + hexOf("wave") + "0000000c" + hexOf("frma") + hexOf("lpcm") +
                    "0000000a" + hexOf("enda") + "0000" "00000008" "00000000"},
        BoxCase{"tmcd_drop_2997", [] { return makeTimecodeEntry(timecode("", 30000, 1001, 1)); },
                "0000002e" + hexOf("tmcd") + "000000000000" "0001" "00000000" "00000001" "00007530" "000003e9"
                "1e" "00" "0000000c" + hexOf("name") + "00000000"},
        BoxCase{"tmcd_25_reel", [] { return makeTimecodeEntry(timecode("TAPE", 25, 1, 0)); },
                "00000032" + hexOf("tmcd") + "000000000000" "0001" "00000000" "00000000" "00000019" "00000001"
                "19" "00" "00000010" + hexOf("name") + "0004" "0000" + hexOf("TAPE")},
        BoxCase{"c708_entry", [] { return makeCaptionEntry(); },
                "0000001c" + hexOf("c708") + "00000000" "00000001" "0000000c" + hexOf("cmpl") + hexOf("d608")},
        BoxCase{"vmhd", [] { return makeVmhd(); },
                "00000014" + hexOf("vmhd") + "00000001" "0040" "8000" "8000" "8000"},
        BoxCase{"free_bare", [] { return std::make_shared<Free>(8); }, "00000008" + hexOf("free")}),
    [](const testing::TestParamInfo<BoxCase>& p) { return std::string(p.param.name); });

// Walks codec, quality, width, scan, rate and pixel format through to the four-character code.
// Rows that differ in a single input show that it counts: codec 1 at 500, 1920 and interlaced
// gives xd5b at 29.97 but xd5c at 25.
TEST(EntryCode, FollowsTheCodecTable) {
  struct Row {
    int32_t codec, quality, width;
    bool interlaced;
    float rate;
    int32_t pixelFormat;
    const char* code;
  };
  // An unknown quality (9 for codec 0) and an unknown codec (14) both have to give unkn. The pixel
  // format is nonzero only in codec 4 rows, where 0 falls back to 2vuy.
  const Row rows[] = {
      {0, 3, 1920, false, 25, 0, "apch"},  {0, 5, 1920, false, 25, 0, "ap4x"}, {0, 9, 1920, false, 25, 0, "unkn"},
      {1, 500, 1920, true, 29.97f, 0, "xd5b"}, {1, 500, 1920, true, 25, 0, "xd5c"},
      {1, 502, 1920, true, 25, 0, "xdv3"},   {1, 500, 1280, false, 59.94f, 0, "xd59"},
      {1, 500, 1280, false, 50, 0, "xd5a"},  {1, 501, 1920, false, 25, 0, "xdhd"},
      {1, 500, 1920, false, 23.976f, 0, "xd5d"}, {2, 0, 1920, false, 25, 0, "AVdn"}, {3, 0, 3840, false, 25, 0, "AVdh"},
      {4, 0, 1920, false, 25, 2, "v210"},    {4, 0, 1920, false, 25, 3, "r210"}, {4, 0, 1920, false, 25, 0, "2vuy"},
      {10, 802, 720, true, 25, 0, "mx5p"},   {10, 800, 720, true, 29.97f, 0, "mx3n"}, {13, 0, 1920, false, 25, 0, "avc1"},
      {14, 0, 1920, false, 25, 0, "unkn"},
  };
  // The streamed values name the failing row, since one test covers the whole table and EXPECT
  // lets the loop carry on.
  for (const Row& r : rows) {
    EXPECT_EQ(fourCCText(videoSampleEntryFormat(r.codec, r.quality, r.width, r.interlaced, r.rate, r.pixelFormat)),
              r.code)
        << r.codec << " " << r.quality << " " << r.width;
  }
}

// Either condition is enough by itself, so each is tried alone: 1921 is one pixel past the width
// that still gives the plain entry with the same id, and 1272 switches the entry at a width of
// only 1280.
TEST(DnxEntry, WidthAndCompressionIdChooseTheEntry) {
  TrakInfo info{.format = fourCC("AVdn"), .width = 1920, .height = 1080};
  info.compressionId = 1235;
  EXPECT_FALSE(usesDnxhrEntry(info));
  info.width = 1921;
  EXPECT_TRUE(usesDnxhrEntry(info));
  info.width = 1280;
  info.compressionId = 1272;
  EXPECT_TRUE(usesDnxhrEntry(info));
}

TEST(ColourMaps, MapEngineValuesToH273) {
  EXPECT_EQ(h273Primaries(4), 1u);
  // A value outside the map yields 2, which H.273 defines as unspecified, rather than an error.
  EXPECT_EQ(h273Primaries(99), 2u);
  EXPECT_EQ(h273Transfer(3), 1u);
  EXPECT_EQ(h273Transfer(8), 17u);
  // In H.273 matrix 0 is the identity, so this 0 is a real mapping and not a sign of failure.
  EXPECT_EQ(h273Matrix(6), 0u);
  EXPECT_EQ(h273Matrix(3), 1u);
  uint32_t h = 0, v = 0;
  EXPECT_TRUE(pixelAspectSpacing(9, &h, &v));
  EXPECT_EQ(h, 15u);
  EXPECT_EQ(v, 10u);
  // h still holds 15 from the call before, so the 0 expected next shows that a refused index also
  // clears the output.
  EXPECT_FALSE(pixelAspectSpacing(0, &h, &v));
  EXPECT_EQ(h, 0u);
}

}  // namespace
