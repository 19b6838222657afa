// The caption editor's threads together: a decoding pass with callers'
// edits and frame XML refused meanwhile, then edits, frame XML, encodings,
// a short autosave interval and a write pass at once (run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "caption_xml_cases.h"
#include "editor_testing.h"
#include "vorlan/cceditor/cc_editor.h"
#include "vorlan/core/thread_pool.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

using namespace vorlan::cceditor;
using namespace vorlan::cceditor::test;
using namespace vorlan::enginecaptions;
using namespace vorlan::enginecaptions::testcases;

constexpr uint32_t kFrames = 300;

TEST(EditorThreads, EditsFrameXmlAutosaveAndPassesTogether) {
  vorlan::test::TempDir dir;
  vorlan::core::TRVThreadPoolImpl pool(4, 3000, false);
  auto* editor = new CCEditor(&pool, (dir / "clip.mov").wstring().c_str(), EditorTiming{std::chrono::milliseconds(1)});
  const CaptionBlockList cc1 = {popOn608(14, 0, 0, {u"ONE"}, 20, 40), popOn608(14, 0, 0, {u"TWO"}, 120, 40)};
  auto* reader = new CdpReader(captionStream({{0, cc1}}, kFrames));
  auto* info = new TestFileInfo(static_cast<int32_t>(kFrames));
  auto* insert = new PacketWriter();
  editor->setPrimaryReader(reader);
  editor->setInsertWriter(insert);
  editor->setFileInfo(info);
  for (TRVBase* held : std::initializer_list<TRVBase*>{reader, info, insert}) held->release();

  std::atomic<bool> done{false};
  const auto caller = [&](uint8_t value) {
    const uint32_t block[] = {0};
    while (!done.load()) {
      editor->setHorizontal(0, 0, 1, block, value);
      editor->getFrameXml(value);
      int32_t count = 0;
      editor->getBlockCount(0, 0, &count);
      int32_t present = 0;
      editor->secondSourceHasChannel(0, 0, &present);
      // Checks no work flags: runs beside the passes.
      editor->encodeAll();
    }
  };
  auto* filter = new ResultFilter();
  std::thread a(caller, 1), b(caller, 2);
  ASSERT_EQ(editor->open(filter), kStatusOk);
  EXPECT_EQ(filter->waitEnd(), 0);
  ASSERT_EQ(editor->writeCaptions(filter), kStatusOk);
  EXPECT_EQ(filter->waitEnd(2), 0);
  ASSERT_EQ(editor->open(filter), kStatusOk);
  editor->stop();
  done.store(true);
  a.join();
  b.join();
  filter->release();
  EXPECT_EQ(editor->setHorizontal(0, 0, 0, nullptr, 3), kStatusOk);
  while (editor->autosaveCount() == 0) std::this_thread::yield();
  editor->release();
}

}  // namespace

namespace {

// The last release while a pass runs: the pass is stopped, its filter and
// the writer hear of it with 24, and the editor goes only after it.
TEST(EditorThreads, ReleaseWhileAPassRunsStopsItFirst) {
  for (const bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "write pass" : "decoding pass");
    vorlan::test::TempDir dir;
    vorlan::core::TRVThreadPoolImpl pool(4, 3000, false);
    auto* editor = new CCEditor(&pool, (dir / "clip.mov").wstring().c_str());
    auto* reader = new CdpReader(captionStream({{0, {popOn608(14, 0, 0, {u"ONE"}, 20, 40)}}}, kFrames));
    auto* info = new TestFileInfo(static_cast<int32_t>(kFrames));
    auto* insert = new PacketWriter();
    editor->setPrimaryReader(reader);
    editor->setInsertWriter(insert);
    editor->setFileInfo(info);
    std::atomic<bool> reached{false};
    const auto hold = [&](size_t frame) {
      if (frame != 150) return;
      reached.store(true);
      while ((editor->workFlags() & kFlagStop) == 0) std::this_thread::yield();
    };
    auto* filter = new ResultFilter();
    if (writing) {
      ASSERT_EQ(editor->open(filter), kStatusOk);
      ASSERT_EQ(filter->waitEnd(), 0);
      insert->gate = hold;
      ASSERT_EQ(editor->writeCaptions(filter), kStatusOk);
    } else {
      reader->setGate([&](int32_t frame) { hold(static_cast<size_t>(frame)); });
      ASSERT_EQ(editor->open(filter), kStatusOk);
    }
    while (!reached.load()) std::this_thread::yield();
    editor->release();
    EXPECT_EQ(filter->ends.back(), (std::pair<int32_t, int32_t>{1, kStatusStopped}));
    if (writing) EXPECT_EQ(insert->ends, std::vector<int32_t>{kStatusStopped});
    for (TRVBase* held : std::initializer_list<TRVBase*>{reader, info, insert, filter}) held->release();
  }
}

}  // namespace
