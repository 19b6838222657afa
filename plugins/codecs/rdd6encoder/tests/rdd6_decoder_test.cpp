// The metadata decoder over packets the test builds: its answers to 78 and
// 83 frame by frame, the settled notice (77), text collection, the ten-frame
// rule, unusable data, and the published info object.
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "rdd6_chain_testing.h"
#include "rdd6_decoder.h"
#include "rdd6_info.h"
#include "trv/property_ids.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

using namespace rdd6test;
using vorlan::rdd6plugin::RDD6Info;
using vorlan::rdd6plugin::TRVRDD6Decoder;

// The decoder picks metadata packets by the two identifiers 0x45 and 4; the tests vary only the
// line and the payload.
Bytes line9(const Bytes& payload) { return ancPacket(0x45, 4, 9, payload); }
Bytes line572(const Bytes& payload) { return ancPacket(0x45, 4, 572, payload); }
// Each frame carries one character per program, so chars has two entries for config 0 and three
// for config 1. No end sync word is added here: a caller that sends this sub-frame alone in its
// packet appends it.
Bytes firstWith(const Bytes& chars, uint16_t count = 0, uint8_t config = 0) {
  return subFrame(true, count, {{1, dolbyEComplete(config, chars)}});
}
Bytes secondWith(uint16_t count = 0) { return subFrame(false, count, {{1, dolbyEComplete(0, {})}}) + endSync(); }
// Both sub-frames in two packets, the texts' characters in the first.
Bytes pairWith(const Bytes& chars, uint8_t config = 0) {
  return line9(firstWith(chars, 0, config)) + line572(secondWith());
}
// The same, with the packet of the second sub-frame ahead of the first's.
Bytes reversedWith(const Bytes& chars) { return line572(secondWith()) + line9(firstWith(chars)); }
// Without a segment of id 1 there are no programs and so no texts to wait for, which lets the
// decoder finish on the first whole frame.
const Bytes kNoPrograms1 = subFrame(true, 0, {{2, {1, 2, 3, 4}}});
const Bytes kNoPrograms2 = subFrame(false, 0, {{2, {1, 2, 3, 4}}}) + endSync();
const Bytes kCaptions = ancPacket(0x61, 1, 9, Bytes(20, 0x45));

struct Case {
  const char* name;
  std::vector<std::optional<Bytes>> frames;  // nullopt: a sample without data part
  // One entry per frame. In the rows below 7 means still waiting, 0 complete, 6 unusable data, and
  // 19 that ten frames or the whole stream went by without complete metadata.
  std::vector<TRVStatus> ready;              // 78 after each frame
  TRVStatus readyAtEnd;                      // 78 after the end of the stream
  // A state reached only at the end of the stream counts too. The last row expects two: 19 settles
  // on the tenth frame, then the metadata in the eleventh changes the answer to 0.
  int settled;                               // 77 notices in all
  bool valid;                                // of the info object, when one was published
  // Part of an expected log line. Null does not demand an empty log, only that any line has the
  // usual prefix.
  const char* warning;
  // Compared only when the info object is valid.
  std::vector<std::string> texts;
};

// In the character streams 2 opens a text, 3 closes it and 0 fills the gaps. In the first row
// program one sends 2, 'a', 'b', 3 and program two 2, 3, 0, 0, giving "ab" and "". The first
// closes on the fourth frame, so the answers run 7, 7, 7, 0. A stream that has sent nothing but 0
// is an empty text and needs no opening 2.
const Case kCases[] = {
    {"two packets: texts complete on the fourth frame",
     {pairWith({2, 2}), pairWith({'a', 3}), pairWith({'b', 0}), pairWith({3, 0}), pairWith({2, 2})},
     {7, 7, 7, 0, 0}, 0, 1, true, nullptr, {"ab", ""}},
    {"no programs: complete on the first frame", {line9(kNoPrograms1) + line572(kNoPrograms2)}, {0}, 0, 1, true,
     nullptr, {}},
    {"one packet a frame waits for the second sub-frame",
     {line9(kNoPrograms1 + endSync()), line572(kNoPrograms2)}, {7, 0}, 0, 1, true, nullptr, {}},
    {"one packet a frame follows texts through first sub-frames only",
     {line9(firstWith({2, 2}) + endSync()), line572(secondWith()), line9(firstWith({'a', 3}) + endSync()),
      line572(secondWith()), line9(firstWith({'b', 0}) + endSync()), line572(secondWith()),
      line9(firstWith({3, 0}) + endSync())},
     {7, 7, 7, 7, 7, 7, 0}, 0, 1, true, nullptr, {"ab", ""}},
    {"one packet a frame holding both sub-frames follows the texts",
     {line9(firstWith({2, 2}) + secondWith()), line9(firstWith({'a', 3}) + secondWith()),
      line9(firstWith({'b', 0}) + secondWith()), line9(firstWith({3, 0}) + secondWith())},
     {7, 7, 7, 0}, 0, 1, true, nullptr, {"ab", ""}},
    {"one packet holding both sub-frames without programs", {line9(kNoPrograms1 + kNoPrograms2)}, {0}, 0, 1, true,
     nullptr, {}},
    {"two packets, the second sub-frame's packet first in the buffer",
     {reversedWith({2, 2}), reversedWith({'a', 3}), reversedWith({'b', 0}), reversedWith({3, 0})}, {7, 7, 7, 0}, 0, 1,
     true, nullptr, {"ab", ""}},
    {"programs that send only 0 have empty texts", {pairWith({0, 0})}, {0}, 0, 1, true, nullptr, {"", ""}},
    {"an empty text beside one that is sent",
     {pairWith({0, 2}), pairWith({0, 'a'}), pairWith({0, 3}), pairWith({0, 2})}, {7, 7, 0, 0}, 0, 1, true, nullptr,
     {"", "a"}},
    {"one packet a frame with empty texts", {line9(firstWith({0, 0}) + endSync()), line572(secondWith())}, {7, 0}, 0,
     1, true, nullptr, {"", ""}},
    {"a lone packet without a sync word", {line9({1, 2, 3, 4})}, {6}, 6, 1, false,
     "ST-436 ANC data contains 1 RDD-6 line but could not parse a sub-frame", {}},
    {"a lone packet whose end sync comes first", {line9(endSync() + firstWith({}))}, {6}, 6, 1, false,
     "could not parse a sub-frame", {}},
    {"two packets without a second sub-frame", {line9(firstWith({})) + line9(firstWith({}))}, {6}, 6, 1, false,
     "RDD-6 frame data is incomplete", {}},
    {"three packets: the first two are used",
     {pairWith({3, 3}) + line9({9, 9})}, {7}, 19, 1, false, "contains 3 RDD-6 lines; only using the first 2", {}},
    {"the program config changes", {pairWith({2, 2}), pairWith({'a', 'b', 'c'}, 1)}, {7, 6}, 6, 1, false,
     "Cannot extract description text chars because RDD-6 program config has changed", {}},
    {"a malformed segment", {line9(Bytes{0xCF, 0xFC, 0, 0, 0, 0, 0, 0, 0, 1, 250, 1}) + line572(secondWith())}, {6}, 6,
     1, false, "exceeds available size", {}},
    {"ten frames without metadata",
     {kCaptions, kCaptions, std::nullopt, Bytes{}, kCaptions, kCaptions, kCaptions, kCaptions, kCaptions, kCaptions,
      kCaptions},
     {7, 7, 7, 7, 7, 7, 7, 7, 7, 19, 19}, 19, 1, false, nullptr, {}},
    {"a short stream without metadata", {kCaptions, Bytes{1, 2}}, {7, 7}, 19, 1, false, nullptr, {}},
    {"a text that never starts", {pairWith({'x', 2}), pairWith({'y', 3}), pairWith({'z', 0})}, {7, 7, 7}, 19, 1,
     false, nullptr, {}},
    {"metadata after the tenth frame is still taken",
     {kCaptions, kCaptions, kCaptions, kCaptions, kCaptions, kCaptions, kCaptions, kCaptions, kCaptions, kCaptions,
      line9(kNoPrograms1) + line572(kNoPrograms2)},
     {7, 7, 7, 7, 7, 7, 7, 7, 7, 19, 0}, 0, 2, true, nullptr, {}},
};

// One row of the table; a failed assertion ends only its own row.
void runCase(const Case& c) {
  auto* decoder = new TRVRDD6Decoder;
  auto* next = new Recorder;
  auto* log = new Warnings;
  decoder->append(next);
  sendPointer(decoder, kPropLogger, static_cast<TRVLogger*>(log));
  // Forgets the logger record that was just forwarded, leaving only what arrives while the frames
  // run.
  next->properties.clear();
  // A value that no row expects from the decoder itself, so getting 31 back proves that the
  // recorder's answer came through.
  next->answer = 31;
  for (size_t f = 0; f < c.frames.size(); ++f) {
    TRVSample* sample = makeSample(c.frames[f] ? &*c.frames[f] : nullptr, static_cast<int32_t>(f));
    // Taken before the call, to show below that the decoder only reads the ancillary data.
    const Bytes before = ancOf(sample);
    EXPECT_EQ(decoder->process(sample), 31u);
    ASSERT_EQ(next->samples.size(), f + 1);
    // The recorder's pointer is not a held reference, so the comparison comes before the sample is
    // released.
    EXPECT_EQ(next->samples[f], sample);
    EXPECT_EQ(next->anc[f], before);
    sample->release();
    const TRVStatus ready = ask(decoder, kPropRdd6Ready);
    EXPECT_EQ(ready, c.ready[f]) << "frame " << f;
    void* info = nullptr;
    const TRVStatus infoStatus = ask(decoder, kPropRdd6Info, &info);
    // Unusable data still publishes an info object, though an invalid one, so 83 answers 0 where
    // 78 answers 6. In the other states the two agree, for example 7 with 7 and 19 with 19.
    EXPECT_EQ(infoStatus, ready == 6 ? 0u : ready) << "frame " << f;
    if (infoStatus == 0) {
      ASSERT_NE(info, nullptr);
    }
  }
  // Must come before the checks below, since a short stream leaves the waiting state only here:
  // two caption frames answer 7 and 7, then 19.
  EXPECT_EQ(decoder->endOfStream(1, 0), 31u);
  EXPECT_EQ(next->ends, 1);
  EXPECT_EQ(ask(decoder, kPropRdd6Ready), c.readyAtEnd);
  EXPECT_EQ(next->count(kPropRdd6Changed), c.settled);
  void* info = nullptr;
  if (ask(decoder, kPropRdd6Info, &info) == 0) {
    auto* object = static_cast<TRVRDD6Info*>(info);
    EXPECT_EQ(object->isValid(), c.valid);
    void* frame = nullptr;
    TRVProperty record = trv::makeProperty(kPropRdd6Metadata);
    // Even an invalid object answers 0 here, so the status alone does not promise a frame.
    EXPECT_EQ(object->getProperty(&record), 0u);
    frame = record.read<void*>(kPropertyPayloadOffset);
    if (c.valid) {
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(static_cast<const vorlan::rdd6::Frame*>(frame)->descriptionTexts, c.texts);
    } else {
      // The path could not be written either, but an invalid object answers for its data and not
      // with kStatusWriteError.
      EXPECT_EQ(object->saveXml(L"/nonexistent/never.xml"), kStatusWrongData);
    }
  }
  if (c.warning != nullptr) {
    EXPECT_TRUE(log->has(c.warning)) << (log->lines.empty() ? "" : log->lines.front());
  }
  for (const std::string& line : log->lines) {
    // Each warning must have level 4 and name the same method, whichever row caused it.
    EXPECT_EQ(line.rfind("4 TRVRDD6Decoder::updateRdd6Xml: ", 0), 0u) << line;
  }
  decoder->release();
  next->release();
  log->release();
}

TEST(Rdd6Decoder, AnswersFrameByFrameAsTheTableSays) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    runCase(c);
  }
}

TEST(Rdd6Decoder, PassesRecordsOnAndAnswersOnlyItsOwn) {
  auto* decoder = new TRVRDD6Decoder;
  EXPECT_STREQ(decoder->getName(), "marloway rdd6 decoder filter");
  EXPECT_EQ(decoder->setProperty(nullptr), kStatusWrongPointer);
  EXPECT_EQ(decoder->getProperty(nullptr), kStatusWrongPointer);
  EXPECT_EQ(sendByte(decoder, kPropRdd6Enable, 1), 0u);  // no next filter yet
  EXPECT_EQ(decoder->process(nullptr), 0u);
  auto* next = new Recorder;
  auto* after = new Recorder;
  EXPECT_EQ(decoder->append(next), 0u);
  // The recorder's append keeps nothing and answers 0, so this second filter gets no samples.
  EXPECT_EQ(decoder->append(after), 0u);  // goes on to the next filter
  next->answer = 17;
  auto* log = new Warnings;
  EXPECT_EQ(sendPointer(decoder, kPropLogger, static_cast<TRVLogger*>(log)), 17u);
  // The enable byte is absent because it was sent before there was a next filter.
  EXPECT_EQ(next->properties, std::vector<int32_t>{kPropLogger});
  EXPECT_EQ(ask(decoder, kPropFrameRate), 0u);  // not forwarded: the recorder would say 1234
  EXPECT_EQ(decoder->process(nullptr), 17u);
  // A null sample is handed on like any other.
  EXPECT_EQ(next->samples, std::vector<TRVSample*>{nullptr});
  decoder->release();
  next->release();
  after->release();
  // The decoder held a reference to the logger and gave it up when it was destroyed; the one left
  // is the test's own.
  EXPECT_EQ(log->references(), 1);
  log->release();
}

TEST(Rdd6Info, SavesWhatItHoldsAndLoadsOnlyWholeDocuments) {
  vorlan::test::TempDir dir("rdd6-info");
  auto frame = std::make_shared<vorlan::rdd6::Frame>();
  // Both sub-frames lie in one buffer, so the second buffer of parseFrame stays empty.
  const Bytes data = firstWith({2, 'q'}, 40) + secondWith(40);
  ASSERT_TRUE(vorlan::rdd6::parseFrame(*frame, data.data(), data.size(), nullptr, 0, nullptr));
  // A single frame holds just one character per program, so parsing cannot yield whole texts and
  // they are set by hand.
  frame->descriptionTexts = {"q", ""};
  auto* info = new RDD6Info(frame);
  EXPECT_STREQ(info->getName(), "marloway rdd6 info");
  EXPECT_TRUE(info->isValid());
  // With a valid frame the null path is what gets reported; the object without a frame further
  // down answers the same call differently.
  EXPECT_EQ(info->saveXml(nullptr), kStatusWrongPointer);
  EXPECT_EQ(info->saveXml(L"/nonexistent/dir/x.xml"), kStatusWriteError);
  // A file name beyond ASCII, through the wide path.
  const std::string name = dir.str() + "/fr\xC3\xA4me.xml";
  // The two escaped bytes are one letter in UTF-8 and become one wide character. The file must
  // appear under the original byte name, because xmllint opens it by that name.
  const std::wstring path = vorlan::fromUtf8(name);
  ASSERT_EQ(info->saveXml(path.c_str()), 0u);
  EXPECT_EQ(vorlan::test::runProgram("/usr/bin/xmllint", {"--noout", name}).rawStatus, 0);
  auto* loaded = new RDD6Info;
  loaded->load(path.c_str());
  EXPECT_TRUE(loaded->isValid());
  TRVProperty record = trv::makeProperty(kPropRdd6Metadata);
  EXPECT_EQ(loaded->getProperty(&record), 0u);
  // Compared by value: the loaded object has a frame of its own, rebuilt from the XML, and it must
  // equal the saved one.
  EXPECT_EQ(*static_cast<const vorlan::rdd6::Frame*>(record.read<void*>(kPropertyPayloadOffset)), *frame);
  EXPECT_EQ(loaded->setProperty(&record), 0u);
  EXPECT_EQ(loaded->getProperty(nullptr), kStatusWrongPointer);
  auto* missing = new RDD6Info;
  // A load that fails shows only through isValid, which the next line checks.
  missing->load(L"/nonexistent.xml");
  EXPECT_FALSE(missing->isValid());
  EXPECT_EQ(missing->saveXml(nullptr), kStatusWrongData);  // before the path is looked at
  // The record still holds the loaded object's frame pointer, so reading null afterwards proves
  // that an object without a frame writes null and does not just leave the payload alone.
  EXPECT_EQ(missing->getProperty(&record), 0u);
  EXPECT_EQ(record.read<void*>(kPropertyPayloadOffset), nullptr);
  info->release();
  loaded->release();
  missing->release();
}

}  // namespace
