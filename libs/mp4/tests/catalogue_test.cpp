// The atom catalogue, by table: each row is a hand-built box and what the
// tree must then hold at paths below the root. Besides property paths, a
// check may name "@class:PATH" (the atom's class), "@children:PATH" (its
// child count), "@expect:PATH:TYPE" (children of an expected type read,
// -1 when not expected) or "@end:PATH" (the atom's end).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "box_builder.h"

namespace vorlan::mp4::test {
namespace {

struct Row {
  const char* name;
  std::string bytes;
  std::vector<std::pair<std::string, std::string>> checks;
};

std::string check(Opened& opened, const std::string& what) {
  auto arg = [&](size_t prefix) { return what.substr(prefix); };
  if (what.rfind("@class:", 0) == 0) {
    MP4Atom* a = opened.root().FindAtom(arg(7).c_str());
    return a ? MP4AtomClassName(a) : "<none>";
  }
  if (what.rfind("@children:", 0) == 0) {
    MP4Atom* a = opened.root().FindAtom(arg(10).c_str());
    return a ? std::to_string(a->GetNumberOfChildAtoms()) : "<none>";
  }
  if (what.rfind("@end:", 0) == 0) {
    MP4Atom* a = opened.root().FindAtom(arg(5).c_str());
    return a ? std::to_string(a->GetEnd()) : "<none>";
  }
  if (what.rfind("@expect:", 0) == 0) {
    const std::string rest = arg(8);
    const size_t colon = rest.rfind(':');
    MP4Atom* a = opened.root().FindAtom(rest.substr(0, colon).c_str());
    return a ? std::to_string(a->GetExpectedChildCount(rest.substr(colon + 1).c_str())) : "<none>";
  }
  return valueAt(opened, what);
}

std::string mvhd(uint8_t version) {
  const int t = version == 1 ? 8 : 4;
  return fullBox("mvhd", version, 0,
                 be(1ull << (t * 8 - 9), t) + be(7, t) + u32(600) + be(1200, t) + u32(0x00018000) + u16(0x0180) +
                     zeros(70) + u32(3));
}

std::string soundEntry(const std::string& type, uint16_t version, const std::string& tail) {
  return box(type, zeros(6) + u16(1) + u16(version) + u16(0) + u32(0) + tail);
}

// A media box of that handler whose sample table holds the one entry.
std::string mediaWithEntry(const std::string& handler, const std::string& entry) {
  return box("mdia", fullBox("hdlr", 0, 0, zeros(4) + handler + zeros(12) + std::string(1, '\0')) +
                         box("minf", box("stbl", box("stsd", u32(0) + u32(1) + entry))));
}

std::string esds() {
  const std::string decSpecific = u8(5) + u8(2) + "\x11\x90";
  const std::string decConfig = u8(4) + u8(13 + decSpecific.size()) + u8(0x40) + u8(0x15) + u24(0) + u32(128000) +
                                u32(128000) + decSpecific;
  const std::string sl = u8(6) + u8(1) + u8(2);
  const std::string es = u8(3) + u8(3 + decConfig.size() + sl.size()) + u16(0) + u8(0) + decConfig + sl;
  return fullBox("esds", 0, 0, es);
}

std::string videoEntry(const std::string& type, const std::string& children) {
  return box(type, zeros(6) + u16(1) + zeros(16) + u16(64) + u16(48) + zeros(14) + zeros(32) + u16(24) +
                       u16(0xFFFF) + children);
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"mvhd version 0", mvhd(0),
       {{"mvhd.timeScale", "600"}, {"mvhd.duration", "1200"}, {"mvhd.creationTime", "8388608"},
        {"mvhd.rate", "1.5"}, {"mvhd.volume", "1.5"}, {"mvhd.nextTrackId", "3"}, {"@class:mvhd", "MP4MvhdAtom"}}},
      {"mvhd version 1 has 64-bit times", mvhd(1),
       {{"mvhd.creationTime", "36028797018963968"}, {"mvhd.duration", "1200"}, {"mvhd.nextTrackId", "3"}}},
      {"tkhd of version 2 reads like version 0",
       fullBox("tkhd", 2, 7, u32(1) + u32(2) + u32(9) + zeros(4) + u32(500) + zeros(12) + u16(0x0100) + zeros(38) +
                                 u32(1920u << 16) + u32(0xFFFF8000)),
       {{"tkhd.trackId", "9"}, {"tkhd.duration", "500"}, {"tkhd.volume", "1"}, {"tkhd.width", "1920"},
        {"tkhd.height", "65535.5"}, {"tkhd.flags", "7"}}},
      {"mdhd version 1", fullBox("mdhd", 1, 0, u64(1) + u64(2) + u32(48000) + u64(1ull << 33) + u16(0x55c4) + u16(0)),
       {{"mdhd.timeScale", "48000"}, {"mdhd.duration", "8589934592"}, {"mdhd.language", "21956"}}},
      {"elst version 1 has 64-bit columns",
       fullBox("elst", 1, 0, u32(2) + u64(100) + u64(0xFFFFFFFFFFFFFFFFull) + u16(1) + u16(0) + u64(5) + u64(1024) +
                                 u16(1) + u16(0)),
       {{"elst.entries[1].mediaTime", "1024"}, {"elst.entries[0].segmentDuration", "100"},
        {"elst.entries[1].mediaRate", "1"}}},
      {"elst version 2 reads like version 0",
       fullBox("elst", 2, 0, u32(1) + u32(100) + u32(0xFFFFFFFF) + u16(1) + u16(0)),
       {{"elst.entries[0].mediaTime", "4294967295"}}},
      {"stsz with a fixed size has no rows", fullBox("stsz", 0, 0, u32(4) + u32(1000)) + box("free", ""),
       {{"stsz.sampleCount", "1000"}, {"@end:stsz", "20"}, {"@class:free", "MP4FreeAtom"}}},
      {"stsz with rows", fullBox("stsz", 0, 0, u32(0) + u32(3) + u32(10) + u32(20) + u32(30)),
       {{"stsz.entries[2].sampleSize", "30"}, {"stsz.entries[3].sampleSize", "<none>"}}},
      {"stsc first samples", fullBox("stsc", 0, 0, u32(2) + u32(1) + u32(10) + u32(1) + u32(5) + u32(3) + u32(1)),
       {{"stsc.entries[0].firstSample", "1"}, {"stsc.entries[1].firstSample", "41"}}},
      {"dref count follows its children, url with flag 1 has no location",
       fullBox("dref", 0, 0, u32(3) + fullBox("url ", 0, 1, "")),
       {{"dref.entryCount", "1"}, {"dref.url .location", "<null>"}, {"@class:dref.url ", "MP4UrlAtom"}}},
      {"url with flag 0 reads its location", fullBox("url ", 0, 0, std::string("file", 5)),
       {{"url .location", "file"}}},
      {"urn without location", fullBox("urn ", 0, 0, std::string("nm", 3)),
       {{"urn .name", "nm"}, {"urn .location", "<null>"}}},
      {"hdlr with a counted name", fullBox("hdlr", 0, 0, zeros(4) + "vide" + zeros(12) + "\x04" + "abcd"),
       {{"hdlr.handlerType", "vide"}, {"hdlr.name", "abcd"}}},
      {"hdlr with a zero-terminated name", fullBox("hdlr", 0, 0, zeros(4) + "soun" + zeros(12) + std::string("abcd", 5)),
       {{"hdlr.name", "abcd"}}},
      {"hdlr whose first name byte is not a count",
       fullBox("hdlr", 0, 0, zeros(4) + "soun" + zeros(12) + "\x04" + "abcdef" + std::string(1, '\0')),
       {{"hdlr.name", "\x04" "abcdef"}}},
      {"ftyp of payload 21 has 3 brands", box("ftyp", "qt  " + u32(0x200) + "qt  isomabcde"),
       {{"ftyp.majorBrand", "qt  "}, {"ftyp.compatibleBrandsCount", "3"},
        {"ftyp.compatibleBrands[1].brand", "isom"}}},
      {"tref: tmcd is unknown, dpnd holds payload/4 ids",
       box("tref", box("tmcd", u32(2)) + box("dpnd", u32(1) + u32(2) + "xx")),
       {{"@class:tref.tmcd", "MP4StandardAtom"}, {"tref.dpnd.entryCount", "2"},
        {"tref.dpnd.entries[1].trackId", "2"}, {"@class:tref.dpnd", "MP4TrefTypeAtom"}}},
      {"unknown and differently cased types stay opaque",
       box("Moov", box("mvhd", "")) + box("wide", "") + box("gmhd", box("gmin", "")),
       {{"@class:Moov", "MP4StandardAtom"}, {"@children:Moov", "0"}, {"@children:gmhd", "0"},
        {"@class:wide", "MP4StandardAtom"}}},
      {"udta under trak expects hinf, under moov it does not",
       box("moov", box("udta", "") + box("trak", box("udta", ""))),
       {{"@expect:moov.udta:hinf", "-1"}, {"@expect:moov.trak.udta:hinf", "0"}}},
      {"sound version 0", soundEntry("twos", 0, u16(2) + u16(16) + u16(0) + u16(0) + u32(0xAC440000)),
       {{"twos.sampleRate", "44100"}, {"twos.channels", "2"}, {"twos.samplesPerPacket", "<none>"},
        {"@class:twos", "MP4SoundAtom"}}},
      {"sound version 0x0101 reads as version 1",
       soundEntry("sowt", 0x0101, u16(2) + u16(16) + u16(0) + u16(0) + u32(48000u << 16) + u32(1) + u32(2) + u32(4) + u32(2)),
       {{"sowt.samplesPerPacket", "1"}, {"sowt.bytesPerSample", "2"}, {"sowt.sampleRate", "48000"}}},
      {"sound version 2",
       soundEntry("lpcm", 2, u16(3) + u16(16) + u16(0xFFFE) + u16(0) + u32(65536) + u32(72) + u64(0x40E7700000000000ull) +
                                 u32(6) + u32(0x7F000000) + u32(24) + u32(12) + u32(18) + u32(1)),
       {{"lpcm.sampleRate", "48000"}, {"lpcm.channels", "6"}, {"lpcm.constBitsPerChannel", "24"},
        {"lpcm.formatSpecificFlag", "12"}}},
      {"sound version 3 reads what follows the vendor as children",
       soundEntry("in24", 3, box("chan", zeros(12))),
       {{"@children:in24", "1"}, {"in24.channels", "<none>"}, {"@class:in24.chan", "MP4StandardAtom"}}},
      {"mp4a version 1 with wave, frma, esds and a terminator",
       box("stsd", u32(0) + u32(1) +
                       soundEntry("mp4a", 1, u16(2) + u16(16) + u16(0xFFFE) + u16(0) + u32(48000u << 16) + u32(1024) +
                                                 u32(0) + u32(0) + u32(2) +
                                                 box("wave", box("frma", "mp4a") + esds() + u32(8) + u32(0)))),
       {{"stsd.*.wave.frma.data-format", "1836069985"},
        {"stsd.*[0].wave.esds.decConfigDescr.decSpecificInfo[0].info", "1190"},
        {"stsd.*.wave.esds.decConfigDescr.objectTypeId", "64"},
        {"stsd.*.wave.esds.decConfigDescr.streamType", "5"},
        {"stsd.*.wave.esds.decConfigDescr.avgBitrate", "128000"},
        {"stsd.*.wave.esds.slConfigDescr[0].predefined", "2"}}},
      {"avc1 with avcC", videoEntry("avc1", box("avcC", u8(1) + u8(100) + u8(0) + u8(31) + u8(0xFF) + u8(0xE2) +
                                                         u16(10) + zeros(9) + "A" + u16(12) + zeros(11) + "B" +
                                                         u8(1) + u16(4) + "\x68\xee\x3c\x80" + "tail")),
       {{"avc1.avcC.AVCProfileIndication", "100"}, {"avc1.avcC.AVCLevelIndication", "31"},
        {"avc1.avcC.lengthSizeMinusOne", "3"}, {"avc1.avcC.numOfSequenceParameterSets", "2"},
        {"avc1.avcC.sequenceEntries[1].sequenceParameterSetLength", "12"},
        {"avc1.avcC.sequenceEntries[0].sequenceParameterSetNALUnit", "00000000000000000041"},
        {"avc1.avcC.pictureEntries[0].pictureParameterSetNALUnit", "68ee3c80"}, {"avc1.width", "64"}}},
      {"avc1 that ends before its compressor name keeps the initial one",
       box("avc1", zeros(6) + u16(1) + zeros(16) + u16(64) + u16(48) + zeros(10)) + box("free", zeros(8)),
       {{"avc1.compressorName", std::string("AVC Coding") + zeros(22)}}},
      {"hvc1 without hvcC, hev1 optional", videoEntry("hvc1", "") + videoEntry("hev1", box("hvcC", zeros(23))),
       {{"@expect:hvc1:hvcC", "0"}, {"@expect:hev1:hvcC", "1"}, {"@class:hev1.hvcC", "MP4Atom"}}},
      {"a raw entry reads as video", videoEntry("raw ", ""), {{"raw .depth", "24"}, {"@class:raw ", "MP4VideoAtom"}}},
      {"a raw entry of a sound track reads as sound, of a picture track as video",
       mediaWithEntry("soun", soundEntry("raw ", 0, u16(2) + u16(8) + u16(0) + u16(0) + u32(48000u << 16))) +
           mediaWithEntry("vide", videoEntry("raw ", "")),
       {{"@class:mdia[0].minf.stbl.stsd.raw ", "MP4SoundAtom"}, {"mdia[0].minf.stbl.stsd.raw .channels", "2"},
        {"mdia[0].minf.stbl.stsd.raw .sampleSize", "8"}, {"@class:mdia[1].minf.stbl.stsd.raw ", "MP4VideoAtom"},
        {"mdia[1].minf.stbl.stsd.raw .depth", "24"}}},
      {"QuickTime metadata",
       box("meta", fullBox("hdlr", 0, 0, zeros(4) + "mdta" + zeros(12) + std::string(1, '\0')) +
                       fullBox("keys", 0, 0, u32(2) + box("mdta", "some.key1") + box("mdta", "k2")) +
                       box("ilst", box(u32(1), box("data", u32(1) + u32(0) + "hello")) +
                                       box(u32(2), box("data", u32(23) + u32(0) + u32(0x3F800000))))),
       {{"meta.keys.mdta[0].Key_value", "736f6d652e6b657931"}, {"meta.keys.mdta[1].Key_value", "6b32"},
        {"meta.ilst.*.data.Type", "<none>"}, {"@children:meta.ilst", "2"}, {"@class:meta.keys.mdta", "MP4KeyValueAtom"},
        {"meta.keys.Entry_count", "2"}}},
      {"a data box of payload 13 holds 5 bytes", box("data", u32(1) + u32(0) + "hello"),
       {{"data.Type", "1"}, {"data.Value", "68656c6c6f"}}},
      {"a data box shorter than its fixed fields holds no value", box("data", u32(1)) + box("free", zeros(8)),
       {{"data.Type", "1"}, {"data.Value", ""}}},
      {"an ISO meta box is read after its version and flags",
       fullBox("meta", 0, 0, fullBox("hdlr", 0, 0, zeros(4) + "mdir" + zeros(13))),
       {{"@children:meta", "1"}, {"meta.hdlr.handlerType", "mdir"}}},
      {"uuiP profile atom",
       box("uuiP", u32(0) + u32(3) + box("FPRF", u32(1) + u32(2) + u32(3)) +
                       box("APRF", u32(0) + u32(0) + "lpcm" + zeros(16) + u32(48000) + u32(0)) +
                       box("VPRF", u32(0) + u32(0) + "apch" + zeros(16) + u32(25) + u32(1) + u16(1920) + u16(1080) + u32(0))),
       {{"@class:uuid", "MP4UuidPROFAtom"}, {"@children:uuid", "3"}, {"uuid.APRF.sampleRate", "48000"},
        {"uuid.VPRF.height", "1080"}}},
      {"a uuid box with the PROF user type is unknown",
       box("uuid", std::string("PROF\x21\xD2\x4F\xCE\xBB\x88\x69\x5C\xFA\xC9\xC7\x40", 16) + box("FPRF", zeros(12))),
       {{"@class:uuid", "MP4StandardAtom"}, {"@children:uuid", "0"}}},
      {"trun with flags 0x301", fullBox("trun", 0, 0x301, u32(2) + u32(100) + u32(512) + u32(40) + u32(512) + u32(50)),
       {{"trun.dataOffset", "100"}, {"trun.samples[1].sampleSize", "50"}, {"trun.samples[0].sampleDuration", "512"},
        {"trun.samples[0].sampleFlags", "<none>"}}},
      {"tfhd with flags 1", fullBox("tfhd", 0, 1, u32(1) + u64(4096)),
       {{"tfhd.baseDataOffset", "4096"}, {"tfhd.defaultSampleSize", "<none>"}}},
      {"hnti expects sdp under a track, rtp under the movie",
       box("moov", box("udta", box("hnti", box("rtp ", "sdp abc"))) +
                       box("trak", box("udta", box("hnti", box("sdp ", "v=0"))))),
       {{"@expect:moov.udta.hnti:rtp ", "1"}, {"@expect:moov.trak.udta.hnti:sdp ", "1"},
        {"moov.udta.hnti.rtp .descriptionFormat", "sdp "}, {"moov.udta.hnti.rtp .sdpText", "abc"},
        {"moov.trak.udta.hnti.sdp .sdpText", "v=0"}}},
      {"rtp sample description under stsd",
       box("stsd", u32(0) + u32(1) + box("rtp ", zeros(6) + u16(1) + u16(1) + u16(1) + u32(1450) + box("tims", u32(90000)))),
       {{"stsd.rtp .maxPacketSize", "1450"}, {"stsd.rtp .tims.timeScale", "90000"}, {"stsd.entryCount", "1"}}},
      {"stdp of payload 10 has 3 entries", fullBox("stdp", 0, 0, u16(1) + u16(2) + u16(3)),
       {{"stdp.entryCount", "3"}, {"stdp.entries[2].priority", "3"}}},
      {"enca without sinf", box("enca", zeros(6) + u16(1) + zeros(16) + u16(48000) + zeros(2)),
       {{"enca.timeScale", "48000"}, {"@expect:enca:sinf", "0"}}},
      {"iods with an initial object descriptor",
       fullBox("iods", 0, 0, u8(16) + u8(7) + u16(0x004F) + u8(0xFF) + u8(0xFF) + u8(0x29) + u8(0xFF) + u8(0xFF)),
       {{"iods.audioProfileLevelId", "41"}, {"iods.URLFlag", "0"}, {"iods.objectDescriptorId", "1"}}},
      {"cprt and items", box("cprt", u32(0) + u16(0x15C7) + std::string("(c)", 4)) + box("covr", box("data", u32(13) + u32(0) + "x")),
       {{"cprt.notice", "(c)"}, {"covr.data.Value", "78"}}},
  };
  return rows;
}

class Catalogue : public ::testing::TestWithParam<size_t> {};

TEST_P(Catalogue, ReadsTheBoxAsSpecified) {
  const Row& row = Rows()[GetParam()];
  Opened opened(row.bytes);
  opened.read();  // no moov: only the tree matters here
  for (const auto& [what, expected] : row.checks) EXPECT_EQ(check(opened, what), expected) << row.name << ": " << what;
}

INSTANTIATE_TEST_SUITE_P(Rows, Catalogue, ::testing::Range<size_t>(0, Rows().size()));

TEST(Catalogue, EveryFactoryTypeHasItsClass) {
  const std::vector<std::pair<const char*, const char*>> classes = {
      {"mvhd", "MP4MvhdAtom"}, {"stsd", "MP4StsdAtom"}, {"alis", "MP4UrlAtom"}, {"sync", "MP4TrefTypeAtom"},
      {"skip", "MP4FreeAtom"}, {"ulaw", "MP4SoundAtom"}, {"SVQ3", "MP4VideoAtom"}, {"hev1", "MP4Hvc1Atom"},
      {"hvcC", "MP4Atom"},     {"SMI ", "MP4SmiAtom"},   {"MTDT", "MP4MtdtAtom"}, {"d263", "MP4D263Atom"},
      {"sawb", "MP4AmrAtom"},  {"href", "MP4HrefAtom"},  {"sdp ", "MP4SdpAtom"},  {"stdp", "MP4StdpAtom"},
      {"apcn", "MP4StandardAtom"}, {"tmcd", "MP4StandardAtom"}, {"sdtp", "MP4StandardAtom"}};
  for (const auto& [type, cls] : classes) {
    std::unique_ptr<MP4Atom> atom(MP4Atom::CreateAtom(type));
    EXPECT_STREQ(MP4AtomClassName(atom.get()), cls) << type;
  }
  std::unique_ptr<MP4Atom> skip(MP4Atom::CreateAtom("skip"));
  EXPECT_STREQ(skip->GetType(), "skip");
  std::unique_ptr<MP4Atom> unknown(MP4Atom::CreateAtom("apcn"));
  EXPECT_TRUE(unknown->IsUnknownType());
  std::unique_ptr<MP4Atom> hvcC(MP4Atom::CreateAtom("hvcC"));
  EXPECT_FALSE(hvcC->IsUnknownType());
}

}  // namespace
}  // namespace vorlan::mp4::test
