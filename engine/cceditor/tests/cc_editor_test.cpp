// The caption editor over a test reader of encoded caption packets: the
// decoding pass (blocks, progress, line, read failures, stop), queries,
// the search, the edits and their reports, the frame XML, exports through
// a test loader's writers, the project merge, and the autosave.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "caption_xml_cases.h"
#include "editor_testing.h"
#include "test_loader.h"
#include "vorlan/cceditor/caption_project.h"
#include "vorlan/cceditor/cc_editor.h"
#include "vorlan/core/thread_pool.h"
#include "vorlan/testsupport/resident_peak.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vorlan::cceditor;
using namespace vorlan::cceditor::test;
using namespace vorlan::enginecaptions;
using namespace vorlan::enginecaptions::testcases;

// Drives the editor class directly on packets held in memory, with test objects as its reader,
// file info, insert writer and loader. make puts these together and load runs the decoding pass to
// its end; only then do queries, edits and exports have channels to work on. What an export or a
// write hands to its writer is collected there and decoded by a second editor, so that encoding
// and decoding are checked against each other. Refusals are judged by their status and often by
// the code in the error report as well.
constexpr uint32_t kFrames = 360;

// Shown at frames 30 to 90, 150 to 240 and 270 to 310, so there are gaps between them and the last
// ends before frame 360. The tests below rely on these numbers, on the two rows of the second
// caption and on the dot and bar in the third.
const CaptionBlockList kCc1 = {popOn608(14, 4, 0, {u"HELLO THERE"}, 30, 60),
                               popOn608(12, 0, 0, {u"END OF", u"THE LINE"}, 150, 90),
                               popOn608(13, 2, 0, {u"a.b and a|b"}, 270, 40)};
// Shown at frames 100 to 180, so it is still on the screen when the second CC1 caption starts at
// 150.
const CaptionBlockList kCc3 = {popOn608(2, 0, 0, {u"THIRD CHANNEL"}, 100, 80)};

// The editors use the pool and the loader of the fixture, so TearDown releases them while these
// members still exist. reader_ and insert_ belong to the editor that make built last.
class Editor : public ::testing::Test {
 protected:
  void TearDown() override {
    for (CCEditor* e : editors_) e->release();
  }
  // media is a name only: the packets come from the reader, and no test puts a movie at that path.
  // failAt is the frame whose read fails, with -1 for none. captions is handed to the file info,
  // and with 0 writing back is refused. The file info reports 360 frames at 30000/1001 whatever
  // the length of the stream.
  CCEditor* make(std::vector<Bytes> stream, int32_t failAt = -1, const fs::path& media = {},
                 EditorTiming timing = {}, int32_t captions = 1) {
    const fs::path path = media.empty() ? dir_ / "clip.mov" : media;
    auto* editor = new CCEditor(&pool_, path.wstring().c_str(), timing);
    reader_ = new CdpReader(std::move(stream), failAt);
    auto* info = new TestFileInfo(static_cast<int32_t>(kFrames), 30000, 1001, captions);
    insert_ = new PacketWriter();
    editor->setPrimaryReader(reader_);
    editor->setInsertWriter(insert_);
    editor->setFileInfo(info);
    editor->setLibLoader(&loader_);
    // The loader is a member and was not made with new, so it gets an extra reference, which the
    // fixture does not give back.
    loader_.addRef();
    // From here on the editor's references keep these objects alive, so reader_ and insert_ may be
    // used only while the editor lives.
    reader_->release();
    info->release();
    insert_->release();
    editors_.push_back(editor);
    return editor;
  }
  // Opens and waits for the pass's end; its status.
  int32_t load(CCEditor* editor) {
    // A new filter for each load lets waitEnd wait for the first end without counting earlier
    // ones. The progress is copied out before the filter is released.
    auto* filter = new ResultFilter();
    EXPECT_EQ(editor->open(filter), kStatusOk);
    const int32_t status = filter->waitEnd();
    progress_ = filter->progressSeen();
    filter->release();
    return status;
  }
  // One string for each caption with its rows joined by a slash, as in END OF/THE LINE. A channel
  // that is refused gives an empty list, just like one without captions, so a test that must tell
  // them apart asks getBlockCount.
  static std::vector<std::u16string> texts(CCEditor* e, int32_t standard, int32_t channel) {
    int32_t count = 0;
    std::vector<std::u16string> out;
    if (e->getBlockCount(standard, channel, &count) != kStatusOk) return out;
    for (int32_t i = 0; i < count; ++i) {
      CaptionBlock b;
      e->getBlock(standard, channel, static_cast<uint32_t>(i), b.bytes());
      std::u16string t;
      for (int32_t r = 0; r <= b.lastRowShown(); ++r) t += (r ? u"/" : u"") + b.rowText(r);
      out.push_back(t);
    }
    return out;
  }
  static CaptionBlock blockAt(CCEditor* e, int32_t standard, int32_t channel, uint32_t i) {
    CaptionBlock b;
    EXPECT_EQ(e->getBlock(standard, channel, i, b.bytes()), kStatusOk);
    return b;
  }
  // The status is not looked at, and the buffer starts as zeros. Many checks read just byte 0, the
  // low byte of the 32-bit code.
  static std::vector<uint8_t> report(CCEditor* e) {
    std::vector<uint8_t> r(kCaptionErrorReportBytes);
    e->getErrorReport(r.data());
    return r;
  }

  vorlan::test::TempDir dir_;
  vorlan::core::TRVThreadPoolImpl pool_{4, 3000, false};
  TestLoader loader_;
  CdpReader* reader_ = nullptr;
  PacketWriter* insert_ = nullptr;
  std::vector<int32_t> progress_;
  // TearDown releases what is listed here, so a test that releases an editor itself must take it
  // out first.
  std::vector<CCEditor*> editors_;
};

TEST_F(Editor, TheDecodingPassGivesTheEncodedBlocksProgressAndTheCaptionLine) {
  CCEditor* e = make(captionStream({{0, kCc1}, {2, kCc3}}, kFrames));
  // The line is learnt from the packets, so it is -1 until the pass has run.
  EXPECT_EQ(e->getCaptionLine(), -1);
  EXPECT_EQ(std::string(e->getName()), "marloway closed captions editor");
  int32_t count = 0;
  EXPECT_EQ(e->getBlockCount(0, 0, &count), kStatusWrongData);
  EXPECT_EQ(load(e), 0);
  // Progress comes at frame 0 and then every 100 frames; a clip of 360 frames ends before the step
  // at 400.
  EXPECT_EQ(progress_, (std::vector<int32_t>{0, 100, 200, 300}));
  EXPECT_EQ(e->getCaptionLine(), 9);
  for (const auto& [channel, list] : {std::pair{0, &kCc1}, std::pair{2, &kCc3}}) {
    ASSERT_EQ(e->getBlockCount(0, channel, &count), kStatusOk);
    ASSERT_EQ(static_cast<size_t>(count), list->size());
    for (uint32_t i = 0; i < list->size(); ++i) {
      const CaptionBlock b = blockAt(e, 0, channel, i);
      EXPECT_EQ(b.startFrame(), (*list)[i].startFrame());
      EXPECT_EQ(b.duration(), (*list)[i].duration());
      // All rows are compared, so text in a row that should be blank fails too.
      for (int32_t r = 0; r < kBlockRows; ++r) EXPECT_EQ(b.rowText(r), (*list)[i].rowText(r));
    }
  }
  // After the pass a CEA-608 channel has a list even when it is empty, so CC2 answers with 0. A
  // CEA-708 service without captions has none and is refused.
  EXPECT_EQ(e->getBlockCount(0, 1, &count), kStatusOk);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(e->getBlockCount(1, 1, &count), kStatusWrongData);
  EXPECT_EQ(e->getBlockCount(0, 0, nullptr), kStatusWrongPointer);
  std::vector<uint8_t> r(kCaptionErrorReportBytes);
  EXPECT_EQ(e->getErrorReport(r.data()), kStatusNoData);
}

TEST_F(Editor, AReadFailureKeepsTheChannelsUpToItsFrame) {
  // The read fails at frame 200, while the second caption is on the screen and before the third
  // starts at 270, hence two texts.
  CCEditor* e = make(captionStream({{0, kCc1}}, kFrames), 200);
  EXPECT_EQ(load(e), kStatusReadError);
  EXPECT_EQ(texts(e, 0, 0), (std::vector<std::u16string>{u"HELLO THERE", u"END OF/THE LINE"}));
  // The caption on the screen when the read failed is shown through the
  // last frame read, not one frame less.
  const CaptionBlock open = blockAt(e, 0, 0, 1);
  // It starts at 150, so its duration is cut from 90 frames to 50.
  EXPECT_EQ(open.startFrame() + open.duration(), 200u);
  auto* filter = new ResultFilter();
  e->selectForExport(0, 0, 1);
  EXPECT_EQ(e->exportCaptions(filter, (dir_ / "out.scc").wstring().c_str()), kStatusWrongData);
  // ends is read without a wait, so the refusal must have reached the filter by the time
  // exportCaptions returns.
  EXPECT_EQ(filter->ends, (std::vector<std::pair<int32_t, int32_t>>{{1, kStatusWrongData}}));
  filter->release();
  // The channels that were kept still encode. It is the incomplete pass that blocks the export and
  // the write.
  EXPECT_EQ(e->encodeAll(), kStatusOk);
  // Writing back is refused as well, before the media is touched.
  EXPECT_EQ(e->writeCaptions(nullptr), kStatusWrongData);
  EXPECT_EQ(e->workFlags(), 0u);
  EXPECT_TRUE(insert_->properties.empty());
  EXPECT_TRUE(insert_->cdps.empty());
  EXPECT_TRUE(insert_->ends.empty());
}

TEST_F(Editor, AStopMidPassEndsItWith24AndKeepsNothing) {
  CCEditor* e = make(captionStream({{0, kCc1}}, kFrames));
  std::atomic<bool> reached{false};
  // Holds the pass at frame 150 until the stop flag is up, so the calls below are sure to meet a
  // running pass. stop must raise the flag before it waits for the pass, or the two would wait for
  // each other.
  reader_->setGate([&](int32_t frame) {
    if (frame != 150) return;
    reached.store(true);
    while ((e->workFlags() & kFlagStop) == 0) std::this_thread::yield();
  });
  auto* filter = new ResultFilter();
  ASSERT_EQ(e->open(filter), kStatusOk);
  // While the pass runs, a second open and an edit are turned away as busy, even an edit of no
  // captions, and the frame XML is null.
  EXPECT_EQ(e->open(filter), kStatusFileIsBusy);
  EXPECT_EQ(e->setHorizontal(0, 0, 0, nullptr, 1), kStatusFileIsBusy);
  EXPECT_EQ(e->getFrameXml(1), nullptr);
  while (!reached.load()) std::this_thread::yield();
  EXPECT_EQ(e->stop(), kStatusOk);
  // There is no wait here, so stop may return only after the pass has sent its end.
  EXPECT_EQ(filter->ends, (std::vector<std::pair<int32_t, int32_t>>{{1, kStatusStopped}}));
  EXPECT_EQ(e->workFlags(), 0u);
  // Counted from 0, frame 150 is the 151st read, which leaves room for one more before the pass
  // ends.
  EXPECT_LE(reader_->reads.load(), 152);
  int32_t count = 0;
  EXPECT_EQ(e->getBlockCount(0, 0, &count), kStatusWrongData);
  EXPECT_EQ(e->exportCaptions(filter, (dir_ / "out.scc").wstring().c_str()), kStatusWrongData);
  filter->release();
  EXPECT_EQ(e->stop(), kStatusOk);
}

TEST_F(Editor, AFrameCountNoTableCanHoldEndsThePassWith1) {
  // Put together by hand because make fixes the frame count at 360. The count has to be refused
  // before the first packet is read, hence the 0 reads at the end.
  auto* editor = new CCEditor(&pool_, (dir_ / "huge.mov").wstring().c_str());
  auto* reader = new CdpReader({});
  auto* info = new TestFileInfo(INT32_MAX);
  editor->setPrimaryReader(reader);
  editor->setFileInfo(info);
  reader->release();
  info->release();
  editors_.push_back(editor);
  EXPECT_EQ(load(editor), kStatusOutOfMemory);
  EXPECT_EQ(reader->reads.load(), 0);
}

// A frame count the file claims but cannot serve (the read of frame 0
// fails) costs no table of that many frames.
TEST_F(Editor, AClaimedFrameCountTheReaderCannotServeTakesNoTableOfIt) {
  auto* editor = new CCEditor(&pool_, (dir_ / "claims.mov").wstring().c_str());
  auto* reader = new CdpReader({}, 0);
  auto* info = new TestFileInfo(8'000'000);
  editor->setPrimaryReader(reader);
  editor->setFileInfo(info);
  reader->release();
  info->release();
  editors_.push_back(editor);
  int32_t status = -1;
  const long grown = vorlan::test::residentPeakGrowthKib([&] { status = load(editor); });
  EXPECT_EQ(status, kStatusReadError);
  ASSERT_GE(grown, 0);
  EXPECT_LT(grown, 64 * 1024);
}

// An open that comes while a second source is being opened (here from
// inside the loader's reader request) is refused: the second source's
// pass does not swap the reader under a pass of the media.
TEST_F(Editor, AnOpenWhileASecondSourceIsBeingOpenedIsRefused) {
  CCEditor* e = make(captionStream({{0, kCc1}}, kFrames));
  loader_.readers[L"/second.scc"] = new CdpReader(captionStream({{2, kCc3}}, kFrames));
  auto* filter = new ResultFilter();
  TRVStatus opened = -1;
  loader_.readerHook = [&] { opened = e->open(filter); };
  EXPECT_EQ(e->openSecondSource(filter, L"/second.scc"), kStatusOk);
  EXPECT_EQ(opened, kStatusFileIsBusy);
  EXPECT_EQ(filter->waitEnd(), 0);
  e->stop();
  EXPECT_EQ(reader_->reads.load(), 0);
  int32_t present = 0;
  EXPECT_EQ(e->secondSourceHasChannel(0, 2, &present), kStatusOk);
  EXPECT_EQ(present, 1);
  filter->release();
}

TEST_F(Editor, QueriesAndTheSearch) {
  CCEditor* e = make(captionStream({{0, kCc1}}, kFrames));
  ASSERT_EQ(load(e), 0);
  int32_t index = -1;
  // The search looks forward and is not for the closest caption: frame 100 is 10 frames past the
  // end of the first and 50 before the start of the second, and gives the second. Frame 350 lies
  // beyond the last caption's end at 310 and wraps round to index 0.
  EXPECT_EQ(e->findBlockNear(0, 0, 100, reinterpret_cast<int32_t*>(&index)), kStatusOk);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(e->findBlockNear(0, 0, 150, &index), kStatusOk);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(e->findBlockNear(0, 0, 350, &index), kStatusOk);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(e->findBlockNear(0, 1, 0, &index), kStatusNoData);
  EXPECT_EQ(e->findBlockNear(0, 4, 0, &index), kStatusWrongData);
  struct Search {
    const wchar_t* text;
    uint32_t start;
    int32_t backward, matchCase, wholeWord;
    int32_t found;  // -1 none
  };
  // The text acts as a pattern: H|Q finds HELLO THERE, which has an H but no bar, and a lone
  // bracket, which is no complete pattern, counts as not found. Rows are searched as one text, so
  // END OF THE matches across two of them. HELL as a whole word does not match HELLO. The starting
  // caption is included and there is no wrapping: HELLO is missed from 1 forwards but found from 2
  // backwards, and a start of 3, past the last index, finds nothing.
  const Search searches[] = {
      {L"a.b", 0, 0, 1, 0, 2},   {L"a.x", 0, 0, 1, 0, -1},     {L"a|b", 0, 0, 1, 0, 2},
      {L"H|Q", 0, 0, 1, 0, 0},   {L"LINE $", 0, 0, 1, 0, -1},  {L"  $", 0, 0, 1, 0, 0},
      {L"hello", 0, 0, 0, 0, 0}, {L"hello", 0, 0, 1, 0, -1},   {L"END OF THE", 0, 0, 1, 0, 1},
      {L"HELL", 0, 0, 1, 1, -1}, {L"HELLO", 0, 0, 1, 1, 0},    {L"HELLO", 1, 0, 1, 0, -1},
      {L"HELLO", 2, 1, 1, 0, 0}, {L"THE", 0, 1, 1, 0, 0},      {L"(", 0, 0, 1, 0, -1},
      {L"HELLO", 3, 0, 1, 0, -1}};
  for (const Search& s : searches) {
    SCOPED_TRACE(::testing::Message() << std::string(s.text, s.text + std::wcslen(s.text)) << " from " << s.start);
    // Reset for each search, so an index left by the one before cannot pass for a result.
    index = -1;
    const TRVStatus status = e->findText(0, 0, s.text, s.start, s.backward, s.matchCase, s.wholeWord, &index);
    EXPECT_EQ(status, s.found < 0 ? kStatusNoData : kStatusOk);
    if (s.found >= 0) EXPECT_EQ(index, s.found);
    if (s.found < 0) EXPECT_EQ(report(e)[0], 1);
  }
  // CC2 has a list that is empty, so there is no data to search; service 64 has no list and is
  // wrong data.
  EXPECT_EQ(e->findText(0, 1, L"x", 0, 0, 0, 0, &index), kStatusNoData);
  EXPECT_EQ(e->findText(0, 0, nullptr, 0, 0, 0, 0, &index), kStatusWrongPointer);
  EXPECT_EQ(e->findText(1, 64, L"x", 0, 0, 0, 0, &index), kStatusWrongData);
}

TEST_F(Editor, EditsReencodeAndRevertReturnsToTheLastCommit) {
  CCEditor* e = make(captionStream({{0, kCc1}, {2, kCc3}}, kFrames));
  ASSERT_EQ(load(e), 0);
  // Edits take a count and an array of indexes into the caption list.
  const uint32_t first[] = {0}, last[] = {2}, both[] = {2, 0}, middle[] = {1};
  EXPECT_EQ(e->setAnchor(0, 0, 1, first, 8), kStatusOk);
  CaptionBlock b = blockAt(e, 0, 0, 0);
  EXPECT_EQ(b.anchorPoint(), 8);
  // The position changes along with the anchor: column 4 becomes 31, the last of 32, and row 14 is
  // already the last of 15.
  EXPECT_EQ(b.horizontal(), 31);
  EXPECT_EQ(b.vertical(), 14);
  // Anchor 8 was accepted above and 9 is refused. A channel that does not exist, such as a fifth
  // CEA-608 one or service 0, is wrong data too, while a null index array with a count above 0 is
  // a wrong pointer.
  EXPECT_EQ(e->setAnchor(0, 0, 1, first, 9), kStatusWrongData);
  EXPECT_EQ(e->setJustify(0, 0, 1, first, 3), kStatusWrongData);
  EXPECT_EQ(e->setMode(0, 0, 1, first, 5), kStatusWrongData);
  EXPECT_EQ(e->setHorizontal(0, 4, 1, first, 1), kStatusWrongData);
  EXPECT_EQ(e->setHorizontal(1, 0, 1, first, 1), kStatusWrongData);
  EXPECT_EQ(e->setHorizontal(0, 0, 1, nullptr, 1), kStatusWrongPointer);
  EXPECT_EQ(e->deleteBlocks(0, 0, 2, nullptr), kStatusWrongPointer);
  // Ripple: a shorter caption pulls the later ones earlier.
  EXPECT_EQ(e->setDuration(0, 0, 1, first, 50, 2), kStatusOk);
  // The duration went from 60 to 50, so the later starts move by 10 frames: 150 to 140 and 270 to
  // 260.
  EXPECT_EQ(blockAt(e, 0, 0, 1).startFrame(), 140u);
  EXPECT_EQ(blockAt(e, 0, 0, 2).startFrame(), 260u);
  EXPECT_EQ(e->setDuration(0, 0, 2, both, 50, 1), kStatusWrongData);
  EXPECT_EQ(report(e)[0], 15);
  // Lengthened towards the past beyond frame 0: code 3 and its payload.
  EXPECT_EQ(e->setDuration(0, 0, 1, first, 500, 1), kStatusWrongData);
  // Going from 50 to 500 frames takes 450 more, but only 30 lie before the caption's start, so 420
  // are missing, and byte 16 holds that number. The caption follows from byte 24, equal to the one
  // still in the list because the refused edit changed nothing.
  const std::vector<uint8_t> r3 = report(e);
  EXPECT_EQ(loadField<uint32_t>(r3.data(), 0), 3u);
  EXPECT_EQ(loadField<uint32_t>(r3.data(), 16), 450u - 30u);
  EXPECT_EQ(loadField<uint32_t>(r3.data(), 20), 4u);
  b = blockAt(e, 0, 0, 0);
  EXPECT_TRUE(std::equal(b.bytes(), b.bytes() + CaptionBlock::kSize, r3.data() + 24));
  // Text: two rows, then rows too long and too many.
  const wchar_t* rows[] = {L"NEW TEXT", L"ROW TWO"};
  const int32_t lengths[] = {8, 7};
  EXPECT_EQ(e->setText(0, 0, 1, middle, 2, lengths, rows, nullptr, nullptr, nullptr, nullptr), kStatusOk);
  EXPECT_EQ(texts(e, 0, 0)[1], u"NEW TEXT/ROW TWO");
  EXPECT_EQ(blockAt(e, 0, 0, 1).rowText(2), u"");
  const int32_t tooLong[] = {33};
  EXPECT_EQ(e->setText(0, 0, 1, middle, 1, tooLong, rows, nullptr, nullptr, nullptr, nullptr), kStatusWrongData);
  // The row is judged by the length passed in: bytes 8127 and 8131 hold the 33 characters given
  // and the 32 allowed. The copy of the caption begins at byte 4.
  const std::vector<uint8_t> r6 = report(e);
  EXPECT_EQ(loadField<uint32_t>(r6.data(), 0), 6u);
  EXPECT_EQ(loadField<uint32_t>(r6.data(), 8119), 1u);
  EXPECT_EQ(loadField<uint32_t>(r6.data(), 8123), 0u);
  EXPECT_EQ(loadField<uint32_t>(r6.data(), 8127), 33u);
  EXPECT_EQ(loadField<uint32_t>(r6.data(), 8131), 32u);
  EXPECT_EQ(loadField<char16_t>(r6.data(), 4 + CaptionBlock::kText), u'N');
  std::vector<int32_t> sixteen(16, 1);
  std::vector<const wchar_t*> many(16, L"X");
  EXPECT_EQ(e->setText(0, 0, 1, middle, 16, sixteen.data(), many.data(), nullptr, nullptr, nullptr, nullptr),
            kStatusWrongData);
  // Sixteen rows were given where 15 are allowed. These fields sit four bytes earlier than the
  // pair for a row that is too long.
  EXPECT_EQ(loadField<uint32_t>(report(e).data(), 8123), 16u);
  EXPECT_EQ(loadField<uint32_t>(report(e).data(), 8127), 15u);
  // Both refused calls leave the text of the last accepted one in place.
  EXPECT_EQ(texts(e, 0, 0)[1], u"NEW TEXT/ROW TWO");
  // A character CEA-608 has no code for fails the encoding: the working
  // list changes, revert brings back the last commit.
  const wchar_t* bad[] = {L"\u4e00"};
  const int32_t one[] = {1};
  EXPECT_EQ(e->setText(0, 0, 1, first, 1, one, bad, nullptr, nullptr, nullptr, nullptr), kStatusWrongData);
  EXPECT_EQ(report(e)[0], kReportNoCode);
  // Revert goes back to the last edit that encoded, not to the lists as decoded: NEW TEXT, set
  // earlier, outlives this revert and the next one.
  EXPECT_EQ(e->revert(), kStatusOk);
  EXPECT_EQ(texts(e, 0, 0)[0], u"HELLO THERE");
  // Moves, deletes, additions. A move onto another caption's time fails
  // its encoding (a timing conflict) but keeps the new order.
  int32_t moved[1] = {-1};
  // The caption goes from frame 260 to 10 and lasts 40, so it would be shown until 50, while the
  // first starts at 30. The list is sorted by start all the same, and moved tells the caption's
  // new index, 0.
  EXPECT_EQ(e->moveBlocks(0, 0, 1, last, moved, -250), kStatusWrongData);
  EXPECT_EQ(moved[0], 0);
  EXPECT_EQ(report(e)[0], kReportTiming);
  EXPECT_EQ(texts(e, 0, 0)[0], u"a.b and a|b");
  EXPECT_EQ(e->revert(), kStatusOk);
  // The indexes need not be in order and refer to the list before the call: removing 2 and 0
  // leaves the caption that was at 1.
  const uint32_t two[] = {2, 0};
  EXPECT_EQ(e->deleteBlocks(0, 0, 2, two), kStatusOk);
  EXPECT_EQ(texts(e, 0, 0), (std::vector<std::u16string>{u"NEW TEXT/ROW TWO"}));
  int32_t added = -1;
  CaptionBlock early = popOn608(10, 0, 0, {u"EARLY"}, 10, 10);
  EXPECT_EQ(e->addBlock(&added, early.bytes()), kStatusOk);
  // The list is kept by start frame: a caption at 10 goes in front of the one left at 140.
  EXPECT_EQ(added, 0);
  CaptionBlock badChannel = popOn608(10, 0, 0, {u"X"}, 1, 1);
  badChannel.setChannel(4);
  EXPECT_EQ(e->addBlock(&added, badChannel.bytes()), kStatusWrongData);
  badChannel.setStandard(1);
  badChannel.setChannel(0);
  EXPECT_EQ(e->addBlock(&added, badChannel.bytes()), kStatusWrongData);
  // CC4 is empty, and clearing it succeeds; service 5 has no list to clear.
  EXPECT_EQ(e->clearChannel(0, 3), kStatusOk);
  EXPECT_EQ(e->clearChannel(1, 5), kStatusWrongData);
  // CEA-608 to service 1: positions in per cent.
  CaptionBlock corner = popOn608(14, 31, 0, {u"C"}, 300, 5);
  EXPECT_EQ(e->addBlock(&added, corner.bytes()), kStatusOk);
  EXPECT_EQ(e->copyChannel(0, 0, 1, 1, 0), kStatusOk);
  // CC1 now holds EARLY, NEW TEXT and C in order of start, so the corner caption is index 2 of the
  // copy.
  b = blockAt(e, 1, 1, 2);
  EXPECT_EQ(b.standard(), 1);
  // Row 14 of 15 is 93.3 per cent and column 31 of 32 is 96.9; both fractions are cut off, not
  // rounded.
  EXPECT_EQ(b.vertical(), 93);
  EXPECT_EQ(b.horizontal(), 96);
  // The way back from the service to CEA-608 is refused for this list, with code 10.
  EXPECT_EQ(e->copyChannel(1, 1, 0, 1, 0), kStatusNotEnoughPaddings);
  EXPECT_EQ(report(e)[0], 10);
}

// A block given twice to a move moves once.
TEST_F(Editor, AMoveMovesABlockGivenTwiceOnce) {
  CCEditor* e = make(captionStream({{0, kCc1}}, kFrames));
  ASSERT_EQ(load(e), 0);
  const uint32_t twice[] = {0, 0};
  int32_t moved[2] = {-1, -1};
  ASSERT_EQ(e->moveBlocks(0, 0, 2, twice, moved, 10), kStatusOk);
  EXPECT_EQ(blockAt(e, 0, 0, 0).startFrame(), kCc1[0].startFrame() + 10);
  EXPECT_EQ(moved[0], 0);
  EXPECT_EQ(moved[1], 0);
}

TEST_F(Editor, FrameXmlListsEveryChannelAndParses) {
  CCEditor* e = make(captionStream({{0, kCc1}, {2, kCc3}}, kFrames));
  ASSERT_EQ(load(e), 0);
  // Frame 40 lies in the first CC1 caption and frame 120 in the CC3 one, where CC1 shows nothing;
  // frame 5, used further down, comes before any caption.
  const wchar_t* at40 = e->getFrameXml(40);
  const wchar_t* at120 = e->getFrameXml(120);
  ASSERT_NE(at40, nullptr);
  ASSERT_NE(at120, nullptr);
  // Taken as copies, so that the pointers can be compared with them after further calls.
  const std::wstring doc40 = at40, doc120 = at120;
  EXPECT_EQ(std::wstring(e->getFrameXml(40)), doc40);
  EXPECT_EQ(std::wstring(at120), doc120);  // the other frame's document stays
  EXPECT_EQ(doc40.find(L"<?xml version=\"1.0\" ?>\n<data>\n<xds>"), 0u);
  // The XML numbers the channels from 1: CC1, which is channel 0 in the calls, has id 1, and CC4
  // is listed as id 4 though it has no caption.
  EXPECT_NE(doc40.find(L"</xds>\n<captions>\n<channel>\n<id>1</id>\n<cc>\n"), std::wstring::npos);
  EXPECT_NE(doc40.find(L"HELLO THERE"), std::wstring::npos);
  EXPECT_NE(doc40.find(L"<channel>\n<id>4</id>\n<cc>\n</cc>\n</channel>\n"), std::wstring::npos);
  EXPECT_NE(doc120.find(L"THIRD CHANNEL"), std::wstring::npos);
  const std::wstring empty = e->getFrameXml(5);
  EXPECT_EQ(empty.find(L"HELLO"), std::wstring::npos);
  for (const std::wstring& doc : {doc40, doc120, empty}) {
    const fs::path file = dir_ / "frame.xml";
    // Each wide character is cut to one byte, which keeps the document whole because these
    // captions are plain ASCII.
    std::ofstream(file) << std::string(doc.begin(), doc.end());
    EXPECT_EQ(vorlan::test::runProgram("/usr/bin/xmllint", {"--noout", file.string()}).rawStatus, 0);
  }
}

TEST_F(Editor, ExportsAndTheirRefusals) {
  CCEditor* e = make(captionStream({{0, kCc1}, {2, kCc3}}, kFrames));
  ASSERT_EQ(load(e), 0);
  auto* filter = new ResultFilter();
  const auto path = [&](const char* name) { return (dir_ / name).wstring(); };
  EXPECT_EQ(e->exportCaptions(filter, path("none.scc").c_str()), kStatusNotEnoughPaddings);
  EXPECT_EQ(report(e)[0], 12);
  e->selectForExport(0, 2, 1);
  e->selectForExport(1, 1, 1);
  EXPECT_EQ(e->exportCaptions(filter, path("two.scc").c_str()), kStatusNotEnoughPaddings);
  e->selectForExport(1, 1, 0);
  e->selectForExport(1, 64, 1);
  e->selectForExport(7, 0, 1);
  EXPECT_EQ(e->exportCaptions(filter, path("x.txt").c_str()), kStatusUnsupportedFile);
  EXPECT_EQ(report(e)[0], 14);
  EXPECT_EQ(e->exportCaptions(filter, path("noextension").c_str()), kStatusUnsupportedFile);
  // Extensions whose letters only end in the bytes of "cce" or "scc" are
  // neither: refused, and nothing is saved under them.
  for (const wchar_t* name : {L"odd.\u0163\u0163\u0165", L"odd.\u0143\u0143\u0145", L"odd.\u0153\u0143\u0143"}) {
    const std::wstring target = dir_.path().wstring() + L"/" + name;
    EXPECT_EQ(e->exportCaptions(filter, target.c_str()), kStatusUnsupportedFile);
    EXPECT_EQ(report(e)[0], 14);
    EXPECT_EQ(e->workFlags(), 0u);
  }
  for (const auto& entry : fs::directory_iterator(dir_.path())) EXPECT_NE(entry.path().filename().string().rfind("odd", 0), 0u);
  EXPECT_EQ(e->exportCaptions(filter, path("other.mov").c_str()), kStatusUnsupportedFile);
  EXPECT_EQ(report(e)[0], 0);
  // CC3 goes out as CC1 on field 1.
  ASSERT_EQ(e->exportCaptions(filter, path("cc3.scc").c_str()), kStatusOk);
  EXPECT_EQ(filter->waitEnd(), 0);
  PacketWriter* scc = loader_.last;
  ASSERT_EQ(scc->cdps.size(), kFrames);
  EXPECT_EQ(scc->ends, std::vector<int32_t>{0});
  std::vector<Bytes> streams;
  for (const Bytes& cdp : scc->cdps) streams.push_back(ancOf(cdp));
  CCEditor* back = make(streams);
  ASSERT_EQ(load(back), 0);
  EXPECT_EQ(texts(back, 0, 0), (std::vector<std::u16string>{u"THIRD CHANNEL"}));
  int32_t count = 0;
  back->getBlockCount(0, 2, &count);
  EXPECT_EQ(count, 0);
  // A project: upper-case extension, the chosen channels only.
  ASSERT_EQ(e->exportCaptions(filter, path("chosen.CCE").c_str()), kStatusOk);
  EXPECT_EQ(filter->waitEnd(2), 0);
  CaptionProjectReader project;
  ASSERT_TRUE(project.open(path("chosen.CCE")));
  ASSERT_TRUE(project.readBlocks());
  EXPECT_EQ(project.recordCount(), 1u);
  EXPECT_TRUE(project.hasChannel(0, 2));
  EXPECT_FALSE(project.hasChannel(0, 0));
  // The MCC writer refusing the file info.
  loader_.mccFileInfoAnswer = 23;
  EXPECT_EQ(e->exportCaptions(filter, path("x.mcc").c_str()), kStatusOutOfMemory);
  EXPECT_EQ(report(e)[0], 13);
  filter->release();
}

// An encoding asked for while an export runs (it checks no work flags)
// does not change the captions the pass is writing: the SCC export of CC3
// stays CC3 to its end instead of taking CC1 from that frame on.
TEST_F(Editor, AnEncodingDuringAnExportLeavesTheExportsCaptions) {
  CCEditor* e = make(captionStream({{0, kCc1}, {2, kCc3}}, kFrames));
  ASSERT_EQ(load(e), 0);
  loader_.writerGate = [&](size_t frame) {
    if (frame == 50) std::thread([&] { EXPECT_EQ(e->encodeAll(), kStatusOk); }).join();
  };
  e->selectForExport(0, 2, 1);
  auto* filter = new ResultFilter();
  ASSERT_EQ(e->exportCaptions(filter, (dir_ / "cc3.scc").wstring().c_str()), kStatusOk);
  EXPECT_EQ(filter->waitEnd(), 0);
  filter->release();
  std::vector<Bytes> streams;
  for (const Bytes& cdp : loader_.last->cdps) streams.push_back(ancOf(cdp));
  ASSERT_EQ(streams.size(), kFrames);
  CCEditor* back = make(streams);
  ASSERT_EQ(load(back), 0);
  EXPECT_EQ(texts(back, 0, 0), (std::vector<std::u16string>{u"THIRD CHANNEL"}));
}

TEST_F(Editor, WriteCaptionsRewritesEveryFrameThroughTheInsertWriter) {
  CCEditor* e = make(captionStream({{0, kCc1}}, kFrames));
  ASSERT_EQ(load(e), 0);
  const uint32_t first[] = {0};
  const wchar_t* rows[] = {L"CHANGED"};
  const int32_t lengths[] = {7};
  ASSERT_EQ(e->setText(0, 0, 1, first, 1, lengths, rows, nullptr, nullptr, nullptr, nullptr), kStatusOk);
  auto* filter = new ResultFilter();
  ASSERT_EQ(e->writeCaptions(filter), kStatusOk);
  EXPECT_EQ(filter->waitEnd(), 0);
  EXPECT_EQ(filter->progressSeen(), (std::vector<int32_t>{0, 100, 200, 300}));
  // The write starts at frame 0 and replaces caption data alone; the writer is told the position
  // first and the type second.
  EXPECT_EQ(insert_->properties[0], (std::pair<int32_t, int32_t>{kPropInsertPosition, 0}));
  EXPECT_EQ(insert_->properties[1], (std::pair<int32_t, int32_t>{kPropInsertType, kInsertData}));
  std::vector<Bytes> streams;
  // Has to be read before make runs again, since that points insert_ at the new editor's writer.
  for (const Bytes& cdp : insert_->cdps) streams.push_back(ancOf(cdp));
  CCEditor* back = make(streams);
  ASSERT_EQ(load(back), 0);
  EXPECT_EQ(texts(back, 0, 0), (std::vector<std::u16string>{u"CHANGED", u"END OF/THE LINE", u"a.b and a|b"}));
  filter->release();
  // The final 0 makes the file info report no captions. Decoding still works, but writing back is
  // refused with code 8.
  CCEditor* none = make(captionStream({{0, kCc1}}, kFrames), -1, {}, {}, 0);
  ASSERT_EQ(load(none), 0);
  EXPECT_EQ(none->writeCaptions(nullptr), kStatusUnsupportedSymbol);
  EXPECT_EQ(report(none)[0], 8);
}

// A last caption packet without triplets leaves no DTVCC room: two
// services' captions are refused when they are added, and nothing is
// written, instead of being planned into frames their packets cannot carry.
TEST_F(Editor, ALastPacketWithoutTripletsLeavesNoDtvccBudget) {
  std::vector<Bytes> stream = captionStream({{0, kCc1}}, kFrames);
  // Only the packet of frame 359 is replaced; those before it stay as captionStream made them.
  stream.back() = ancOf(paddingCdp(0, static_cast<uint16_t>(kFrames - 1)));
  CCEditor* e = make(stream);
  ASSERT_EQ(load(e), 0);
  int32_t index = -1;
  // Both services are to be shown at frames 60 to 100, far from the changed packet, so the budget
  // taken from the last packet holds for the whole clip.
  CaptionBlock s1 = popOn708(80, 50, 7, {u"SERVICE ONE HAS A LONG LINE"}, 60);
  s1.setDuration(40);
  s1.setChannel(1);
  CaptionBlock s2 = popOn708(20, 50, 7, {u"SERVICE TWO HAS A LONG LINE"}, 60);
  s2.setDuration(40);
  s2.setChannel(2);
  EXPECT_EQ(e->addBlock(&index, s1.bytes()), kStatusWrongData);
  EXPECT_EQ(report(e)[0], 4);
  EXPECT_EQ(e->addBlock(&index, s2.bytes()), kStatusWrongData);
  // The two captions that failed to encode also block the write, so not even the CC1 captions
  // reach the writer.
  EXPECT_EQ(e->writeCaptions(nullptr), kStatusWrongData);
  EXPECT_TRUE(insert_->cdps.empty());
}

// A frame whose packet has less DTVCC room than the last packet (which
// sets the budget) cannot carry what the schedule gives it: the write
// fails before the insert writer has any frame, not part-way through the
// media.
TEST_F(Editor, AFrameThatCannotCarryItsDtvccBytesFailsTheWriteBeforeAnyFrame) {
  std::vector<Bytes> stream = captionStream({{0, kCc1}}, kFrames);
  stream.back() = ancOf(paddingCdp(25, static_cast<uint16_t>(kFrames - 1)));
  CCEditor* e = make(stream);
  ASSERT_EQ(load(e), 0);
  int32_t index = -1;
  for (uint8_t service : {1, 2}) {
    CaptionBlock b = popOn708(service == 1 ? 80 : 20, 50, 7, {u"A SERVICE WITH A LONG LINE"}, 60);
    b.setDuration(40);
    b.setChannel(service);
    ASSERT_EQ(e->addBlock(&index, b.bytes()), kStatusOk);
  }
  auto* filter = new ResultFilter();
  ASSERT_EQ(e->writeCaptions(filter), kStatusOk);
  EXPECT_EQ(filter->waitEnd(), kStatusWrongData);
  filter->release();
  EXPECT_TRUE(insert_->cdps.empty());
  EXPECT_EQ(insert_->ends, (std::vector<int32_t>{kStatusWrongData}));
}

TEST_F(Editor, AProjectMergesIntoTheDecodedChannels) {
  const fs::path media = dir_ / "media.mov";
  CaptionProjectWriter writer;
  writer.setMediaPath(media.wstring());
  writer.addChannel(0, 0, {popOn608(14, 0, 0, {u"FROM PROJECT"}, 10, 20)});
  // An empty list is stored on purpose: a channel present in the project replaces the decoded one
  // even if it has no captions.
  writer.addChannel(0, 2, {});
  const fs::path project = dir_ / "edit.cce";
  ASSERT_TRUE(writer.write(project.wstring(), nullptr));
  // The editor is given the project's path and takes the path of its media from the project.
  CCEditor* e = make(captionStream({{0, kCc1}, {2, kCc3}}, kFrames), -1, project);
  EXPECT_EQ(std::wstring(e->getMediaPath()), media.wstring());
  ASSERT_EQ(load(e), 0);
  // The project's list takes the place of the whole channel: none of the three decoded captions is
  // left.
  EXPECT_EQ(texts(e, 0, 0), (std::vector<std::u16string>{u"FROM PROJECT"}));
  int32_t count = -1;
  EXPECT_EQ(e->getBlockCount(0, 2, &count), kStatusOk);
  EXPECT_EQ(count, 0);
  // The committed copy is the decoded one.
  EXPECT_EQ(e->revert(), kStatusOk);
  EXPECT_EQ(texts(e, 0, 0).size(), kCc1.size());
}

// An open that ends on a read error does not merge the project the editor
// was made from, and does not forget it either: the next open that reads
// the whole media merges it, so the captions saved in the project are not
// replaced by the decoded ones (and then saved over it). A save beside the
// media made meanwhile replaces that project with what the short open read:
// then there is nothing left to merge.
TEST_F(Editor, AProjectIsMergedByTheFirstOpenThatReadsTheWholeMedia) {
  const fs::path media = dir_ / "media.mov";
  const std::vector<Bytes> stream = captionStream({{0, kCc1}}, kFrames);
  const std::vector<std::u16string> decoded = {u"HELLO THERE", u"END OF/THE LINE", u"a.b and a|b"};
  for (const bool savedMeanwhile : {false, true}) {
    SCOPED_TRACE(savedMeanwhile);
    CaptionProjectWriter writer;
    writer.setMediaPath(media.wstring());
    writer.addChannel(0, 0, {popOn608(14, 0, 0, {u"FROM PROJECT"}, 10, 20)});
    const fs::path project = dir_ / "media.mov.cce";
    ASSERT_TRUE(writer.write(project.wstring(), nullptr));
    CCEditor* e = make(stream, 200, project, EditorTiming{std::chrono::milliseconds(5)});
    ASSERT_EQ(load(e), kStatusReadError);
    EXPECT_EQ(texts(e, 0, 0), (std::vector<std::u16string>{decoded[0], decoded[1]}));
    if (savedMeanwhile) {
      const uint32_t first[] = {0};
      ASSERT_EQ(e->setHorizontal(0, 0, 1, first, 3), kStatusOk);
      while (e->autosaveCount() == 0) std::this_thread::yield();
    }
    auto* whole = new CdpReader(stream);
    e->setPrimaryReader(whole);
    whole->release();
    ASSERT_EQ(load(e), 0);
    EXPECT_EQ(texts(e, 0, 0), savedMeanwhile ? decoded : std::vector<std::u16string>{u"FROM PROJECT"});
    // Merged once: a further open shows the media's own captions.
    ASSERT_EQ(load(e), 0);
    EXPECT_EQ(texts(e, 0, 0), decoded);
  }
}

// Blocks of a project whose channel no CEA-608 channel or CEA-708
// service has (or whose standard is neither) are not merged: no list
// the edits cannot reach, and nothing of them in the frame XML or in an
// encoding written back into the media.
TEST_F(Editor, AProjectsBlocksOfChannelsNoneHasAreNotMerged) {
  CaptionProjectWriter writer;
  writer.setMediaPath((dir_ / "media.mov").wstring());
  const auto on = [](CaptionBlock b, int32_t standard, int32_t channel) {
    b.setStandard(static_cast<uint8_t>(standard));
    b.setChannel(static_cast<uint8_t>(channel));
    b.setDuration(20);
    return b;
  };
  const CaptionBlock shown = popOn608(14, 0, 0, {u"KEPT"}, 10, 20);
  writer.addChannel(0, 0, {shown, on(popOn608(14, 0, 0, {u"CHANNEL NINE"}, 40), 0, 9),
                           on(popOn608(14, 0, 0, {u"STANDARD NINE"}, 70), 9, 0)});
  writer.addChannel(1, 1, {on(popOn708(10, 10, 0, {u"SERVICE ZERO"}, 100), 1, 0),
                           on(popOn708(10, 10, 0, {u"SERVICE 200"}, 130), 1, 200)});
  const fs::path project = dir_ / "hostile.cce";
  ASSERT_TRUE(writer.write(project.wstring(), nullptr));
  CCEditor* e = make(captionStream({{0, kCc1}}, kFrames), -1, project);
  ASSERT_EQ(load(e), 0);
  EXPECT_EQ(texts(e, 0, 0), (std::vector<std::u16string>{u"KEPT"}));
  int32_t count = -1;
  EXPECT_EQ(e->getBlockCount(1, 1, &count), kStatusOk);
  EXPECT_EQ(count, 0);
  for (const uint32_t frame : {45u, 75u, 105u, 135u}) {
    const std::wstring xml = e->getFrameXml(frame);
    EXPECT_EQ(xml.find(L"NINE"), std::wstring::npos) << frame;
    EXPECT_EQ(xml.find(L"SERVICE"), std::wstring::npos) << frame;
    EXPECT_EQ(xml.find(L"<id>10</id>"), std::wstring::npos) << frame;
    EXPECT_EQ(xml.find(L"<id>200</id>"), std::wstring::npos) << frame;
  }
}

TEST_F(Editor, AutosaveAfterAChangeRetriesAFailedSaveAndSavesAtTheEnd) {
  const fs::path folder = dir_ / "later";
  const fs::path media = folder / "clip.mov";
  // The folder does not exist yet, so the first saves have nowhere to go; 5 milliseconds keep the
  // wait for a retry short.
  CCEditor* e = make(captionStream({{0, kCc1}}, kFrames), -1, media, EditorTiming{std::chrono::milliseconds(5)});
  ASSERT_EQ(load(e), 0);
  EXPECT_EQ(e->autosaveCount(), 0u);
  const uint32_t first[] = {0};
  ASSERT_EQ(e->setHorizontal(0, 0, 1, first, 3), kStatusOk);
  // The folder is missing: the save fails and is tried again without a
  // further change once the folder is there.
  fs::create_directories(folder);
  while (e->autosaveCount() == 0) std::this_thread::yield();
  CaptionProjectReader saved;
  ASSERT_TRUE(saved.open((folder / "clip.mov.cce").wstring()));
  ASSERT_TRUE(saved.readBlocks());
  // The autosave holds all three captions, not just the changed one, and no channel had to be
  // chosen as for an export.
  EXPECT_EQ(saved.recordCount(), kCc1.size());
  EXPECT_EQ(saved.block(0).horizontal(), 3);
  saved.close();
  ASSERT_EQ(e->setVertical(0, 0, 1, first, 5), kStatusOk);
  // Taken out of the list first, or TearDown would release the editor a second time.
  editors_.erase(std::find(editors_.begin(), editors_.end(), e));
  e->release();
  // The file is opened right after release, so the save of the last change must be finished when
  // release returns.
  ASSERT_TRUE(saved.open((folder / "clip.mov.cce").wstring()));
  ASSERT_TRUE(saved.readBlocks());
  EXPECT_EQ(saved.block(0).vertical(), 5);
}

}  // namespace
