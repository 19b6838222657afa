// The metadata model against frames the test packs itself: parse, write
// back byte for byte, malformed data, the description-text characters, the
// per-frame fields and their checksums, the sequence, the packet walk and
// the XML form (checked by xmllint).
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "rdd6_test_frames.h"
#include "vorlan/rdd6/anc_packets.h"
#include "vorlan/rdd6/rdd6_frame.h"
#include "vorlan/rdd6/rdd6_sequence.h"
#include "vorlan/rdd6/rdd6_xml.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

using namespace rdd6test;
using vorlan::rdd6::Frame;

// The sink holds a pointer to this object, so the object must stay in place and outlive the call
// it is handed to. The case loops make a fresh one each round, so a message from an earlier case
// can't satisfy a later check.
struct Warnings {
  std::vector<std::string> lines;
  vorlan::rdd6::WarningSink sink() {
    return [this](const std::string& m) { lines.push_back(m); };
  }
  bool has(const std::string& part) const {
    for (const auto& l : lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

// The frame comes from the caller, so a test can parse twice into the same one and see what the
// second call keeps. Without w a null sink goes in and only the return value tells the outcome.
bool parse(Frame& frame, const Bytes& data, Warnings* w = nullptr) {
  return vorlan::rdd6::parseFrame(frame, data.data(), data.size(), nullptr, 0, w ? w->sink() : nullptr);
}

// Reads count bits, at most 64, most significant first, with bit 0 the top bit of byte 0: the
// order in which BitWriter::put packs them. There is no bounds check, so bit + count must stay
// within data.
uint64_t readBits(const Bytes& data, size_t bit, unsigned count) {
  uint64_t v = 0;
  for (unsigned i = 0; i < count; ++i, ++bit) v = v << 1 | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
  return v;
}

// An absent sub-frame adds nothing. The end sync word comes from the test's own helper, so a
// comparison with the input checks what appendBytes gives for the sub-frames, in the order first,
// second.
Bytes written(const Frame& frame) {
  Bytes out;
  if (frame.first) {
    EXPECT_TRUE(frame.first->appendBytes(vorlan::rdd6::kFirstSubFrameSync, out));
  }
  if (frame.second) {
    EXPECT_TRUE(frame.second->appendBytes(vorlan::rdd6::kSecondSubFrameSync, out));
  }
  return out + endSync();
}

TEST(Rdd6Frame, SubFramesAndSegmentsAreReadAndWrittenByteForByte) {
  Bytes big(256);
  // 7 is odd, so the 256 values all differ and a lost, doubled or shifted byte shows in the
  // comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  // The 256-byte payload is the longest a segment can hold and has size byte 0. Segment 9 sums to
  // 3 + 1 + 2 + 3 = 9, so its right checksum would be 0xF7 and 0x55 is a deliberate mismatch.
  const Bytes first = subFrame(true, 0xBEEF, {{1, dolbyEComplete(4, {2, 'x', 3, 0})}, {5, dolbyDigitalComplete(1)},
                                              {0x42, big}, {9, {1, 2, 3}, 0x55}});
  const Bytes second = subFrame(false, 0xBEEF, {{2, {0x12, 0x34, 0x56, 0x78}}});
  Frame frame;
  Warnings w;
  // The two bytes ahead of the sync word have to be skipped without a warning of their own, and
  // they are not part of what is written back.
  ASSERT_TRUE(parse(frame, Bytes{0x11, 0x22} + first + second + endSync(), &w));
  ASSERT_TRUE(frame.complete());
  EXPECT_EQ(frame.first->sync.frameCount, 0xBEEF);
  EXPECT_EQ(frame.first->sync.revision, 2);
  EXPECT_EQ(frame.first->sync.originatorId, 1);
  EXPECT_EQ(frame.first->sync.originatorAddress, 0x1234);
  ASSERT_EQ(frame.first->segments.size(), 4u);
  EXPECT_EQ(frame.first->segments[2].payload, big);
  EXPECT_EQ(frame.first->segments[3].checksum, 0x55);
  // The wrong checksum is kept, and reported.
  EXPECT_TRUE(w.has("checksum 0x55 differs from calculated checksum"));
  EXPECT_EQ(w.lines.size(), 1u);
  EXPECT_EQ(written(frame), first + second + endSync());
}

TEST(Rdd6Frame, SyncWordsDecideWhatIsReplaced) {
  // The sub-frames carry different frame counts, so the count alone tells which of them ended up
  // in the frame.
  const Bytes a = subFrame(true, 1, {{1, dolbyEComplete(0, {})}});
  const Bytes b = subFrame(false, 2, {{2, {9}}});
  const Bytes a3 = subFrame(true, 3, {{1, dolbyEComplete(0, {})}});
  // A first sub-frame starts a new frame: after a, b and a3 the count is 3 and the second is gone.
  // The end sync word stops the parse, so the b behind it is not read and no warning about a
  // missing end is given.
  struct Case {
    const char* name;
    Bytes data;
    int first, second;  // expected frame counts, -1 absent
    bool endWarning, noneWarning;
  } cases[] = {
      {"first only", a, 1, -1, true, false},
      {"second only", b, -1, 2, true, false},
      {"both", a + b + endSync(), 1, 2, false, false},
      {"a later first drops the second", a + b + a3, 3, -1, true, false},
      {"nothing after the end sync", a + endSync() + b, 1, -1, false, false},
      {"no sync word", {1, 2, 3, 4}, -1, -1, true, true},
      {"empty", {}, -1, -1, true, true},
  };
  for (const Case& c : cases) {
    Frame frame;
    Warnings w;
    // Data without a sync word, even empty data, still parses successfully. The frame then has
    // neither sub-frame, and only the warnings tell this from a good parse.
    ASSERT_TRUE(parse(frame, c.data, &w)) << c.name;
    // The count is a 16-bit field, so -1 can't be mistaken for a real one.
    EXPECT_EQ(frame.first ? frame.first->sync.frameCount : -1, c.first) << c.name;
    EXPECT_EQ(frame.second ? frame.second->sync.frameCount : -1, c.second) << c.name;
    EXPECT_EQ(w.has("Missing RDD6 metadata end frame sync word"), c.endWarning) << c.name;
    EXPECT_EQ(w.has("Failed to find first or second"), c.noneWarning) << c.name;
  }
  // A second sub-frame replaces only the second of a frame that has both.
  Frame frame;
  // The same frame goes through two parses. The second brings only a second sub-frame, so the
  // first must still show count 1 from the earlier call.
  ASSERT_TRUE(parse(frame, a + b));
  ASSERT_TRUE(parse(frame, subFrame(false, 7, {})));
  EXPECT_EQ(frame.first->sync.frameCount, 1);
  EXPECT_EQ(frame.second->sync.frameCount, 7);
}

// Parsing is all or nothing: a failure part way through must not leave a half-changed frame
// behind. Each case is parsed over a frame that already has content and compared with a copy taken
// before.
TEST(Rdd6Frame, MalformedSubFramesLeaveTheFrameAsItWas) {
  const Bytes good = subFrame(true, 5, {{1, dolbyEComplete(0, {})}});
  const Bytes header = subFrame(true, 5, {});  // sync word, sync segment, closing 0
  // Nine bytes, two of sync word and seven of sync segment. Without the closing 0 the next byte is
  // read as a segment id, so each case can append the start of a segment and cut it where it
  // wants.
  const Bytes syncOnly(header.begin(), header.end() - 1);
  // In the size 0 case 256 payload bytes are announced and 200 follow. In the last case the first
  // sub-frame is whole and only the second is cut, yet the good first must not be stored either.
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"sync segment cut", Bytes(header.begin(), header.begin() + 6)},
      {"no closing byte", syncOnly},
      {"size byte without checksum", syncOnly + Bytes{1}},
      {"payload past the end", syncOnly + Bytes{1, 10, 1, 2, 3}},
      {"size 0 is 256 bytes", syncOnly + Bytes{1, 0} + Bytes(200, 1)},
      {"checksum missing", syncOnly + Bytes{1, 2, 7, 7}},
      {"second sub-frame cut after a good first", good + Bytes{0x3F, 0xF3, 0}},
  };
  for (const Case& c : cases) {
    Frame frame;
    // Count 99 occurs in none of the cases, so any part of the bad data that got into the frame
    // would show.
    ASSERT_TRUE(parse(frame, subFrame(false, 99, {})));
    const Frame before = frame;
    Warnings w;
    EXPECT_FALSE(parse(frame, c.data, &w)) << c.name;
    EXPECT_EQ(frame, before) << c.name;
    EXPECT_FALSE(w.lines.empty()) << c.name;
  }
}

TEST(Rdd6Frame, DescriptionCharactersFollowTheProgramConfig) {
  // The configs pick different program counts, from 1 to 8, and include both ends of the table, 0
  // and 23.
  struct Case {
    uint8_t config;
    size_t programs;
  } cases[] = {{0, 2}, {1, 3}, {5, 5}, {10, 8}, {11, 1}, {17, 6}, {21, 4}, {23, 1}};
  for (const Case& c : cases) {
    Bytes chars;
    for (size_t p = 0; p < c.programs; ++p) chars.push_back(static_cast<uint8_t>('A' + p));
    Frame frame;
    // The Dolby Digital segment is put ahead of the Dolby E one, so the characters are found only
    // if the segment is looked up by its id 1 and not by its place.
    ASSERT_TRUE(parse(frame, subFrame(true, 0, {{5, dolbyDigitalComplete(0)}, {1, dolbyEComplete(c.config, chars)}})));
    EXPECT_EQ(vorlan::rdd6::programCount(c.config), c.programs);
    const auto got = vorlan::rdd6::descriptionCharacters(frame);
    ASSERT_TRUE(got.has_value()) << int(c.config);
    EXPECT_EQ(*got, chars) << int(c.config);
  }
  // Two answers must stay apart: an empty list means that there is no Dolby E segment to take
  // characters from, while no value means that there is one but it can't be read.
  Frame none;
  EXPECT_EQ(vorlan::rdd6::descriptionCharacters(none), std::vector<uint8_t>{});
  ASSERT_TRUE(parse(none, subFrame(true, 0, {{2, {1, 2, 3, 4}}})));
  EXPECT_EQ(vorlan::rdd6::descriptionCharacters(none), std::vector<uint8_t>{});
  Frame unknown;
  // Config 24 is the first past the 24 known ones, so the number of programs, and with it the
  // place of the fields, is unknown.
  ASSERT_TRUE(parse(unknown, subFrame(true, 0, {{1, dolbyEComplete(24, {})}})));
  EXPECT_FALSE(vorlan::rdd6::descriptionCharacters(unknown).has_value());
  // Config 10 has 8 programs and 8 channels: 94 + 80 + 40 + 160 = 374 bits, or 47 bytes. With 45
  // left the characters, which end at bit 174, are all still there, but the segment is refused
  // because its full length is checked.
  Bytes cut = dolbyEComplete(10, {});
  cut.pop_back();
  cut.pop_back();
  Frame shortSegment;
  ASSERT_TRUE(parse(shortSegment, subFrame(true, 0, {{1, cut}})));
  EXPECT_FALSE(vorlan::rdd6::descriptionCharacters(shortSegment).has_value());
}

TEST(Rdd6Frame, FrameFieldsAreWrittenWithFreshChecksums) {
  Frame frame;
  const Bytes other{0xAA, 0xBB};
  // Config 1 has three programs, matching the three characters written below. Segment 7 would need
  // checksum 0x99 (2 + 0xAA + 0xBB = 0x167), so 0x01 is wrong on purpose.
  ASSERT_TRUE(parse(frame, subFrame(true, 10, {{1, dolbyEComplete(1, {'a', 'b', 'c'})}, {5, dolbyDigitalComplete(2)},
                                              {7, other, 0x01}}) +
                               subFrame(false, 10, {{5, dolbyDigitalComplete(3)}})));
  // One call sets the count in both sub-frames, which must agree for the halves to belong to one
  // frame.
  vorlan::rdd6::writeFrameFields(frame, 0x4321, {2, 'x', 3});
  EXPECT_EQ(frame.first->sync.frameCount, 0x4321);
  EXPECT_EQ(frame.second->sync.frameCount, 0x4321);
  EXPECT_EQ(vorlan::rdd6::descriptionCharacters(frame), (std::vector<uint8_t>{2, 'x', 3}));
  const auto& de = frame.first->segments[0];
  EXPECT_EQ(de.checksum, de.computedChecksum());
  // The time code (from bit 22) reads hours 0x3f: none.
  EXPECT_EQ(readBits(de.payload, 22, 16), 0x003fu);
  for (const auto* sub : {&*frame.first, &*frame.second}) {
    for (const auto& s : sub->segments) {
      if (s.id != 5) continue;
      // Bits 47-76 (both time codes with their flags) are cleared.
      EXPECT_EQ(readBits(s.payload, 47, 30), 0u);
      EXPECT_EQ(readBits(s.payload, 23, 5), 27u);  // dialnorm stays
      EXPECT_EQ(s.checksum, s.computedChecksum());
    }
  }
  // A segment the fields do not touch keeps its stored (wrong) checksum.
  EXPECT_EQ(frame.first->segments[2].payload, other);
  EXPECT_EQ(frame.first->segments[2].checksum, 0x01);
}

// The checksum must be written even when no payload byte changes. A writer that skips segments
// whose fields already match would leave the wrong checksum in place.
TEST(Rdd6Frame, AWrongChecksumIsMendedWhenTheFieldsAlreadyHoldTheirValues) {
  for (const Segment& made : {Segment{1, dolbyEComplete(0, {})}, Segment{5, dolbyDigitalComplete(1)}}) {
    // A payload that already holds the per-frame fields as written (an
    // invalid time code, character 0, no Dolby Digital time code).
    Frame settled;
    ASSERT_TRUE(parse(settled, subFrame(true, 4, {made})));
    // The first pass only produces the settled payload. Passing the same count and characters
    // again further down must then be a change to the checksum alone.
    vorlan::rdd6::writeFrameFields(settled, 4, {0, 0});
    const Bytes payload = settled.first->segments[0].payload;
    // One more than the right value, modulo 256, so it is wrong for whatever payload the first
    // pass gives.
    const uint8_t wrong = static_cast<uint8_t>(checksumOf(payload) + 1);
    Frame frame;
    ASSERT_TRUE(parse(frame, subFrame(true, 4, {{made.id, payload, wrong}}) +
                                 subFrame(false, 4, {{made.id, payload, wrong}})));
    vorlan::rdd6::writeFrameFields(frame, 4, {0, 0});
    for (const auto* sub : {&*frame.first, &*frame.second}) {
      const auto& s = sub->segments[0];
      EXPECT_EQ(s.payload, payload) << int(made.id);
      EXPECT_EQ(s.checksum, checksumOf(payload)) << int(made.id);
    }
  }
}

// Each program sends its text one character a frame: start mark 2, the characters, end mark 3,
// then again from the start. An empty text sends 0 throughout.
TEST(Rdd6Sequence, TextsRunOneCharacterAFrameAndTheCountWraps) {
  Frame frame;
  ASSERT_TRUE(parse(frame, subFrame(true, 65534, {{1, dolbyEComplete(1, {})}}) + subFrame(false, 3, {})));
  // The literal is split after \x02 because a hex escape takes in all hex digits that follow, and
  // "ab" would become part of it.
  vorlan::rdd6::setCollectedTexts(frame, {"\x02" "ab\x03", "", "zz\x02q"});
  EXPECT_EQ(frame.descriptionTexts, (std::vector<std::string>{"ab", "", "q"}));
  vorlan::rdd6::Sequence sequence(frame);
  // Read down the columns: "ab" repeats after four frames (2, a, b, 3) and "q" after three (2, q,
  // 3). The texts run independently, so in the fourth frame one ends while the other starts anew.
  const std::vector<std::vector<uint8_t>> expected = {{2, 0, 2}, {'a', 0, 'q'}, {'b', 0, 3}, {3, 0, 2}, {2, 0, 'q'}};
  const uint16_t counts[] = {65534, 65535, 0, 1, 2};
  for (size_t f = 0; f < expected.size(); ++f) {
    EXPECT_EQ(sequence.characters(), expected[f]) << f;
    EXPECT_EQ(sequence.frameCount(), counts[f]) << f;
    // update puts the current characters and count into the frame without moving on; advance does
    // the moving. Calling advance first would skip a character. The second sub-frame started with
    // count 3 and takes over the sequence's count.
    sequence.update(frame);
    EXPECT_EQ(vorlan::rdd6::descriptionCharacters(frame), expected[f]) << f;
    EXPECT_EQ(frame.second->sync.frameCount, counts[f]);
    sequence.advance();
  }
  // Without a first sub-frame the count starts from the second's.
  Frame second;
  ASSERT_TRUE(parse(second, subFrame(false, 77, {})));
  EXPECT_EQ(vorlan::rdd6::Sequence(second).frameCount(), 77);
  // No texts were set for this frame, so there is no program to give a character for.
  EXPECT_TRUE(vorlan::rdd6::Sequence(second).characters().empty());
}

TEST(Rdd6Frame, CollectedTextsKeepThePrintablePartAfterTheStartMark) {
  // What comes before the first start mark is dropped, and without a mark nothing is kept. The
  // text ends at the first character that is not printable, whichever it is: 0x01 ends "a", and a
  // second start mark right after the first leaves an empty text.
  const std::pair<std::string, std::string> cases[] = {
      {"\x02" "abc\x03", "abc"}, {"xy\x02" "ab\x03", "ab"}, {"ab\x03", ""}, {"\x02" "a\x01" "b", "a"},
      {"\x02", ""}, {"\x02\x02" "a", ""}, {"\x02" "a~ }\x03", "a~ }"},
  };
  for (const auto& [collected, text] : cases) {
    Frame frame;
    vorlan::rdd6::setCollectedTexts(frame, {collected});
    EXPECT_EQ(frame.descriptionTexts, std::vector<std::string>{text}) << collected;
  }
}

TEST(Rdd6Packets, TheWalkFindsMetadataPacketsAndStopsAtTheBufferEnd) {
  // A header of 5 bytes and 3 of payload, 8 in all. Offsets in the results point at the payload,
  // hence 5 for the first packet.
  const Bytes p9 = ancPacket(0x45, 4, 9, {1, 2, 3});
  // Three 6-byte packets put the fourth payload at 18 + 5 = 23. The 40 payload bytes of 0x45 look
  // like the wanted DID and must be stepped over by length: 5 + 40 + 5 = 50. An empty packet
  // counts with length 0, except when its header is the last 5 bytes of the buffer.
  struct Case {
    const char* name;
    Bytes buffer;
    std::vector<std::pair<int32_t, int32_t>> found;
  } cases[] = {
      {"one", p9, {{5, 3}}},
      {"sdid 1 and 9 count, 0 and 10 do not",
       ancPacket(0x45, 1, 9, {7}) + ancPacket(0x45, 0, 9, {7}) + ancPacket(0x45, 10, 9, {7}) +
           ancPacket(0x45, 9, 9, {7, 7}),
       {{5, 1}, {23, 2}}},
      {"other DIDs are stepped over", ancPacket(0x61, 1, 9, Bytes(40, 0x45)) + p9, {{50, 3}}},
      {"fewer than 5 bytes", {0x45, 4, 0, 9}, {}},
      {"a header 5 bytes before the end is not read", p9 + ancPacket(0x45, 4, 9, {}), {{5, 3}}},
      {"a packet past the end ends the walk", p9 + Bytes{0x45, 4, 0, 9, 20, 1, 2}, {{5, 3}}},
      {"an empty packet inside", ancPacket(0x45, 4, 9, {}) + p9, {{5, 0}, {10, 3}}},
  };
  for (const Case& c : cases) {
    std::vector<vorlan::rdd6::PacketRef> refs;
    vorlan::rdd6::findMetadataPackets(c.buffer.data(), static_cast<int32_t>(c.buffer.size()), refs);
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const auto& r : refs) got.emplace_back(r.offset, r.length);
    EXPECT_EQ(got, c.found) << c.name;
  }
  Bytes out;
  // The length field is one byte, so 256 is refused. The comparison below also shows that the
  // refused call left nothing in out.
  EXPECT_FALSE(vorlan::rdd6::appendMetadataPacket(out, 9, Bytes(256)));
  EXPECT_TRUE(vorlan::rdd6::appendMetadataPacket(out, 572, {1, 2}));
  EXPECT_EQ(out, (Bytes{0x45, 0x04, 0x02, 0x3C, 2, 1, 2}));
}

// Two packets may arrive in either order, so the sync words decide which half is which. The first
// packet's word counts first, the second's is used when the first has none, and with no word at
// all buffer order stands.
TEST(Rdd6Packets, TheHalvesOfAFramePairByTheirSyncWords) {
  const Bytes first = subFrame(true, 1, {}), second = subFrame(false, 1, {}) + endSync();
  const Bytes blank(first.size(), 0);
  // An end sync word stops the search, so a sync word behind it gives 0 and the other packet
  // decides. Other bytes ahead of the sync word are passed over.
  struct Case {
    const char* name;
    Bytes a, b;  // the payloads, in buffer order
    uint16_t leadingA;
    bool reversed;
  } cases[] = {
      {"in order", first, second, 0xCFFC, false},
      {"second sub-frame first", second, first, 0x3FF3, true},
      {"only the first packet tells", second, blank, 0x3FF3, true},
      {"only the second packet tells", blank, first, 0, true},
      {"neither tells", blank, blank, 0, false},
      {"both first sub-frames", first, first, 0xCFFC, false},
      {"an end sync word ahead of the sync word", endSync() + second, first, 0, true},
      {"a sync word behind other bytes", Bytes{1, 2} + second, Bytes{9} + first, 0x3FF3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vorlan::rdd6::leadingSyncWord(c.a.data(), c.a.size()), c.leadingA);
    const Bytes buffer = ancPacket(0x45, 4, 9, c.a) + ancPacket(0x45, 4, 572, c.b);
    std::vector<vorlan::rdd6::PacketRef> refs;
    vorlan::rdd6::findMetadataPackets(buffer.data(), static_cast<int32_t>(buffer.size()), refs);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(vorlan::rdd6::secondSubFrameFirst(buffer.data(), refs[0], refs[1]), c.reversed);
  }
  EXPECT_EQ(vorlan::rdd6::leadingSyncWord(nullptr, 4), 0);
}

TEST(Rdd6Xml, TheXmlFormKeepsEverySegmentAndXmllintReadsIt) {
  Frame frame;
  // 256 times 0xFE sums to 0 modulo 256, so the right checksum would be 0. The stored 0x33 has to
  // come through the XML unchanged.
  Bytes big(256, 0xFE);
  const Bytes data = subFrame(true, 12, {{1, dolbyEComplete(0, {2, 'a'})}, {0x80, big, 0x33}}) +
                     subFrame(false, 12, {{5, dolbyDigitalComplete(1)}}) + endSync();
  ASSERT_TRUE(parse(frame, data));
  // The text holds the characters that XML reserves, so it survives only if they are escaped on
  // saving and restored on loading.
  vorlan::rdd6::setCollectedTexts(frame, {"\x02" "a<&>\"b\x03", ""});
  vorlan::test::TempDir dir("rdd6-xml");
  const std::string path = (dir.path() / "frame.xml").string();
  ASSERT_TRUE(vorlan::rdd6::saveFrameXml(frame, path, nullptr));
  // An independent parser confirms that the file is well-formed; it does not check the content.
  // The test needs xmllint at this path.
  const auto lint = vorlan::test::runProgram("/usr/bin/xmllint", {"--noout", path});
  EXPECT_EQ(lint.rawStatus, 0) << lint.err;
  Frame back;
  ASSERT_TRUE(vorlan::rdd6::loadFrameXml(path, back, nullptr));
  EXPECT_EQ(back, frame);
  EXPECT_EQ(written(back), data);
  EXPECT_EQ(back.descriptionTexts, (std::vector<std::string>{"a<&>\"b", ""}));
  Warnings w;
  // back still holds the frame loaded above, so the check that follows shows that a failed load
  // empties it.
  EXPECT_FALSE(vorlan::rdd6::loadFrameXml((dir.path() / "missing.xml").string(), back, w.sink()));
  EXPECT_FALSE(back.first || back.second);
  EXPECT_TRUE(w.has("Failed to parse RDD-6 XML file"));
  EXPECT_FALSE(vorlan::rdd6::saveFrameXml(frame, (dir.path() / "no" / "such.xml").string(), w.sink()));
  EXPECT_TRUE(w.has("Failed to open XML file"));
}

TEST(Rdd6Xml, DocumentsThatAreNotOursAreRefused) {
  const std::string ns = std::string("xmlns=\"") + vorlan::rdd6::kXmlNamespace + "\"";
  const std::string sync = "<sync rev_id=\"0\" orig_id=\"1\" orig_addr=\"0\" frame_count=\"0\" reserved=\"0\"/>";
  // Wraps body in an otherwise valid document, so that body is the one thing to refuse.
  auto doc = [&](const std::string& body) { return "<rdd6 " + ns + "><first_subframe>" + sync + body + "</first_subframe></rdd6>"; };
  struct Case {
    const char* name;
    std::string text;
    // A part of the expected message, which ties the refusal to the intended fault and not to some
    // other one.
    const char* reason;
  } cases[] = {
      {"not well-formed", "<rdd6 " + ns + ">", ""},
      {"empty", "", ""},
      {"another root", "<frame " + ns + "/>", "Root element name should be 'rdd6', not 'frame'"},
      {"another namespace", "<rdd6 xmlns=\"http://bbc.co.uk/rd/rdd6/201502\"/>", "outside the rdd6 namespace"},
      {"odd hex", doc("<segment id=\"1\" checksum=\"0\">ABC</segment>"), "whole bytes"},
      {"not hex", doc("<segment id=\"1\" checksum=\"0\">ZZ</segment>"), "hexadecimal"},
      {"no payload", doc("<segment id=\"1\" checksum=\"0\"></segment>"), "whole bytes"},
      {"257 bytes", doc("<segment id=\"1\" checksum=\"0\">" + std::string(514, 'A') + "</segment>"), "whole bytes"},
      {"id 0", doc("<segment id=\"0\" checksum=\"0\">00</segment>"), "id of 1-255"},
      {"checksum 256", doc("<segment id=\"1\" checksum=\"256\">00</segment>"), "checksum"},
      {"frame count 65536",
       "<rdd6 " + ns + "><first_subframe><sync rev_id=\"0\" orig_id=\"1\" orig_addr=\"0\" frame_count=\"65536\" "
       "reserved=\"0\"/></first_subframe></rdd6>", "in range"},
      {"no sync", "<rdd6 " + ns + "><second_subframe/></rdd6>", "sync"},
      {"unknown element", doc("<extra/>"), "unexpected element"},
      {"two first sub-frames", "<rdd6 " + ns + "><first_subframe>" + sync + "</first_subframe><first_subframe>" + sync +
       "</first_subframe></rdd6>", "unexpected element"},
      {"text outside", doc("stray"), "unexpected text"},
      {"a text that is not ASCII", doc("<descr_text><program>\xC3\xA9</program></descr_text>"), "printable"},
      {"nine texts", doc("<descr_text>" + [] { std::string s; for (int i = 0; i < 9; ++i) s += "<program/>"; return s; }() +
                         "</descr_text>"), "up to 8"},
  };
  for (const Case& c : cases) {
    // The frame starts with a first sub-frame so that a refusal has something to clear. Unlike
    // parseFrame, which keeps the old content on failure, the XML reader leaves an empty frame.
    Frame frame;
    frame.first.emplace();
    Warnings w;
    EXPECT_FALSE(vorlan::rdd6::frameFromXml(c.text, frame, w.sink())) << c.name;
    EXPECT_EQ(frame, Frame()) << c.name;
    // Asserted, not just expected, because the next line reads the first message.
    ASSERT_EQ(w.lines.size(), 1u) << c.name;
    EXPECT_NE(w.lines[0].find(c.reason), std::string::npos) << c.name << ": " << w.lines[0];
  }
}

}  // namespace
