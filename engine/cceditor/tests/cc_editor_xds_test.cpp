// What the write pass puts on field 2: the source's program rating (on a
// test reader's field 2) written again as libzvbi reads it, and nothing on
// field 2 at 50 frames a second or more; and a second source whose rate
// does not match the media.
#include <gtest/gtest.h>

#include "caption_xml_cases.h"
#include "editor_testing.h"
#include "test_loader.h"
#include "vorlan/cceditor/cc_editor.h"
#include "vorlan/core/thread_pool.h"
#include "vorlan/testsupport/temp_dir.h"
#include "zvbi_captions.h"

namespace {

using namespace vorlan::cceditor;
using namespace vorlan::cceditor::test;
using namespace vorlan::enginecaptions;
using namespace vorlan::enginecaptions::testcases;

// Each test builds a caption stream, decodes it through an editor on a test reader, and then
// either writes it back and inspects the captured packets or opens a second source beside it.
// Passes run on the pool and report their end to a ResultFilter, so results are read only after
// waitEnd(). The pool is declared before the editor and must outlive it.
constexpr uint32_t kFrames = 400;
const uint8_t kRating[] = {0x48, 0x65};  // U.S. TV, TV-14 with violence

struct Opened {
  CCEditor* editor;
  PacketWriter* insert;
};

// Returns once the decode has ended, so callers may edit at once. A numerator of 50 gives 50/1;
// others are taken over 1001, so 30000 gives about 29.97. The caller must release both editor and
// insert, and keeps its own reference to the loader.
Opened openEditor(vorlan::core::TRVThreadPoolImpl& pool, std::vector<Bytes> stream, int32_t rateNumerator,
                  TestLoader* loader = nullptr) {
  auto* editor = new CCEditor(&pool, L"/nonexistent/clip.mov");
  auto* reader = new CdpReader(std::move(stream));
  auto* info = new TestFileInfo(static_cast<int32_t>(kFrames), rateNumerator, rateNumerator == 50 ? 1 : 1001);
  auto* insert = new PacketWriter();
  editor->setPrimaryReader(reader);
  editor->setInsertWriter(insert);
  editor->setFileInfo(info);
  if (loader != nullptr) editor->setLibLoader(loader);
  reader->release();
  info->release();
  auto* filter = new ResultFilter();
  editor->open(filter);
  EXPECT_EQ(filter->waitEnd(), 0);
  filter->release();
  return {editor, insert};
}

int32_t writeBack(CCEditor* editor) {
  auto* filter = new ResultFilter();
  const TRVStatus started = editor->writeCaptions(filter);
  // A refused start returns its own status, as waiting for an end that may never come would hang
  // the test.
  const int32_t status = started == kStatusOk ? filter->waitEnd() : static_cast<int32_t>(started);
  filter->release();
  return status;
}

TEST(EditorXds, TheSourcesRatingIsWrittenAgainAsLibzvbiReadsIt) {
  vorlan::core::TRVThreadPoolImpl pool(2, 3000, false);
  const CaptionBlockList cc3 = {popOn608(2, 0, 0, {u"FIELD TWO"}, 100, 80)};
  Opened o = openEditor(pool, captionStream({{2, cc3}}, kFrames, 20, kRating), 30000);
  // An edit of CC3 re-encodes field 2; the rating goes into its free frames.
  const uint32_t first[] = {0};
  ASSERT_EQ(o.editor->setHorizontal(0, 2, 1, first, 4), kStatusOk);
  ASSERT_EQ(writeBack(o.editor), 0);
  ASSERT_EQ(o.insert->cdps.size(), kFrames);
  vorlan::enginecaptions::test::ZvbiCaptions zvbi;
  std::vector<std::pair<int32_t, std::string>> shown;
  for (uint32_t f = 0; f < kFrames; ++f) {
    const Bytes& cdp = o.insert->cdps[f];
    // Bytes 9 and 12 head the first two triplets, so their data pairs sit at 10-11 and 13-14,
    // field 1 then field 2. The first byte goes high: 0x14, 0x20 becomes 0x1420.
    zvbi.frame(static_cast<int32_t>(f), static_cast<uint16_t>(cdp[10] << 8 | cdp[11]),
               static_cast<uint16_t>(cdp[13] << 8 | cdp[14]));
    // Frame 150 lies inside the caption, which starts at 100 and lasts 80 frames. libzvbi counts
    // caption channels from 1, so the editor's channel 2 is 3 here.
    if (f == 150) shown = zvbi.rows(3);
  }
  ASSERT_FALSE(zvbi.ratings().empty());
  EXPECT_EQ(zvbi.ratings().back().authority, 2);
  // The low three bits of 0x65 give the id, 5; its violence bit shows up as dlsv 1.
  EXPECT_EQ(zvbi.ratings().back().id, 5);
  EXPECT_EQ(zvbi.ratings().back().dlsv, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].second, "FIELD TWO");
  o.editor->release();
  o.insert->release();
}

TEST(EditorXds, NothingGoesOnFieldTwoAt50FramesASecond) {
  vorlan::core::TRVThreadPoolImpl pool(2, 3000, false);
  const CaptionBlockList cc1 = {popOn608(14, 0, 0, {u"FIFTY"}, 100, 80)};
  const CaptionBlockList cc3 = {popOn608(2, 0, 0, {u"NOT SENT"}, 100, 80)};
  std::vector<Bytes> stream = captionStream({{0, cc1}}, kFrames, 12, kRating);
  Opened o = openEditor(pool, stream, 50);
  int32_t index = -1;
  CaptionBlock third = cc3[0];
  // addBlock() takes no channel argument, so the block must carry it; 2 is CC3.
  third.setChannel(2);
  ASSERT_EQ(o.editor->addBlock(&index, third.bytes()), kStatusOk);
  ASSERT_EQ(writeBack(o.editor), 0);
  for (const Bytes& cdp : o.insert->cdps) {
    int32_t offset = 0, count = 0;
    ASSERT_TRUE(trv::findCdpCcData(cdp.data(), static_cast<int32_t>(cdp.size()), &offset, &count));
    for (int32_t t = 0; t < count; ++t) {
      const uint8_t* triplet = cdp.data() + offset + 3 * t;
      // A type 1 triplet may still be present as padding, provided it isn't marked valid.
      EXPECT_FALSE(trv::ccValid(triplet) && trv::ccType(triplet) == 1);
    }
  }
  o.editor->release();
  o.insert->release();
}

TEST(EditorXds, ASecondSourceOfAnotherRateEndsWith10AndCode16) {
  vorlan::core::TRVThreadPoolImpl pool(2, 3000, false);
  auto* loader = new TestLoader();
  const CaptionBlockList other = {popOn608(14, 0, 0, {u"OTHER FILE"}, 50, 40)};
  // Whether the reader answers the file info with 10 or 14, the pass ends with 10; only the
  // report's byte 8 tells the two apart.
  for (const auto& [answer, incompatible] : {std::pair{10, 1}, std::pair{14, 0}}) {
    auto* second = new CdpReader(captionStream({{0, other}}, kFrames));
    second->answerFileInfo(static_cast<TRVStatus>(answer));
    second->answerTimecode(kStatusWrongData);
    loader->readers[L"/second.scc"] = second;
    Opened o = openEditor(pool, captionStream({}, kFrames), 30000, loader);
    auto* filter = new ResultFilter();
    ASSERT_EQ(o.editor->openSecondSource(filter, L"/second.scc"), kStatusOk);
    EXPECT_EQ(filter->waitEnd(), 10);
    std::vector<uint8_t> report(kCaptionErrorReportBytes);
    ASSERT_EQ(o.editor->getErrorReport(report.data()), kStatusOk);
    EXPECT_EQ(loadField<uint32_t>(report.data(), 0), 16u);
    EXPECT_EQ(loadField<uint32_t>(report.data(), 4), 30u);
    EXPECT_EQ(report[8], incompatible);
    EXPECT_EQ(report[9], 1);
    int32_t present = 0;
    // The end status of 10 doesn't discard the captions: channel 0 of the second source is still
    // there.
    EXPECT_EQ(o.editor->secondSourceHasChannel(0, 0, &present), kStatusOk);
    EXPECT_EQ(present, 1);
    // Decoded again from its start frame.
    ASSERT_EQ(o.editor->reopenSecondSource(filter, 12), kStatusOk);
    EXPECT_EQ(filter->waitEnd(2), 10);
    EXPECT_EQ(o.editor->getSecondSourceStartFrame(), 12);
    // The loader has no reader under this name, so the call fails directly and no third end is
    // awaited.
    EXPECT_EQ(o.editor->openSecondSource(filter, L"/none.scc"), kStatusReadError);
    filter->release();
    o.editor->release();
    o.insert->release();
    // The entry goes before the reader is released, so the map keeps no stale pointer; the next
    // round registers a new reader under the same path.
    loader->readers.erase(L"/second.scc");
    second->release();
  }
  loader->release();
}

}  // namespace
