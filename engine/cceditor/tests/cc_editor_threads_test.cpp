// The caption editor's threads together: a decoding pass with callers'
// edits and frame XML refused meanwhile, then edits, frame XML, a short
// autosave interval and a write pass at once (run under ThreadSanitizer).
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
