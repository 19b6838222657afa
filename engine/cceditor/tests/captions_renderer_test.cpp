// The caption renderers with the real caption decoder plug-in: documents
// appear as frames are decoded, V-chip segments and the XDS container of a
// rating on field 2, a read failure at frame n, a release while decoding,
// the insert-preview mapping, and through the core on an ffmpeg-made
// "c608" MOV beside the caption editor's documents, with its statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "caption_xml_cases.h"
#include "editor_testing.h"
#include "trv/exports.h"
#include "vorlan/cceditor/captions_renderers.h"
#include "vorlan/cceditor/cc_editor.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/core/thread_pool.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vorlan::cceditor;
using namespace vorlan::cceditor::test;
using namespace vorlan::enginecaptions;
using namespace vorlan::enginecaptions::testcases;

// Runs the caption renderers against streams made in memory and against a real MOV. The Renderer
// fixture joins a reader, the decoder plug-in and a result filter into a RealTimeRenderer, whose
// decoding runs on a thread pool while the test asks for documents. The tests therefore wait for a
// frame or for the end status before they compare. The preview test needs no decoding and uses
// renderers with fixed answers, and the last test goes through the core and compares with the
// editor.
constexpr uint32_t kFrames = 240;
const uint8_t kRating[] = {0x48, 0x65};  // TV-14 with violence
const CaptionBlockList kCc1 = {popOn608(14, 4, 0, {u"HELLO THERE"}, 30, 60),
                               popOn608(12, 0, 0, {u"SECOND"}, 150, 50)};

// The library is static, so it is loaded once and its code stays in place for decoders made by
// later tests. The caller owns the decoder and gets null if the factory was not found.
TRVFilter* captionDecoder() {
  static vorlan::core::DynamicLibrary library((vorlan::test::distDir() / "plugins" / "plugin" / "trvccdecoder.so").string());
  static auto create = library.function<TRVCreateFilterFunction>("CreateDecoder");
  TRVFilter* decoder = nullptr;
  if (create != nullptr) create(&decoder);
  return decoder;
}

// Until its end frame: frames are served once the loop has passed them.
const wchar_t* waitFrame(TRVCaptionsRenderer* r, uint32_t frame) {
  // Spins without a time limit, so ask only for frames that will be served; after a read failure
  // at frame 100, waiting for 100 would never end.
  const wchar_t* doc = nullptr;
  while ((doc = r->getFrameXml(frame)) == nullptr) std::this_thread::yield();
  return doc;
}

class Renderer : public ::testing::Test {
 protected:
  // The filter is appended to the decoder before the renderer exists, so it is there when the
  // first frame is decoded. The decoder's reference is dropped after create, while the renderer
  // goes to the test, which must release it.
  TRVCaptionsRenderer* make(std::vector<Bytes> stream, int32_t failAt = -1,
                            std::function<void(int32_t)> gate = nullptr) {
    reader_ = new CdpReader(std::move(stream), failAt);
    if (gate) reader_->setGate(std::move(gate));
    TRVFilter* decoder = captionDecoder();
    EXPECT_NE(decoder, nullptr);
    decoder->append(filter_);
    TRVCaptionsRenderer* renderer = nullptr;
    EXPECT_EQ(RealTimeRenderer::create(&renderer, &pool_, decoder, reader_, 0, kFrames), kStatusOk);
    decoder->release();
    return renderer;
  }
  // The fixture keeps its own references to the reader and filter up to here, so a test can still
  // look at their counters after releasing the renderer.
  void TearDown() override {
    if (reader_ != nullptr) reader_->release();
    filter_->release();
  }
  vorlan::core::TRVThreadPoolImpl pool_{2, 3000, false};
  CdpReader* reader_ = nullptr;
  ResultFilter* filter_ = new ResultFilter();
};

TEST_F(Renderer, DocumentsRatingsAndTheContainerOfADecodedFile) {
  TRVCaptionsRenderer* r = make(captionStream({{0, kCc1}}, kFrames, 20, kRating));
  EXPECT_EQ(std::string(r->getName()), "marloway closed captions renderer");
  // Frames count from 0 to 239, so 240 is already past the end and has no document.
  EXPECT_EQ(r->getFrameXml(kFrames), nullptr);
  EXPECT_EQ(filter_->waitEnd(), 0);
  const std::wstring at40 = waitFrame(r, 40);
  EXPECT_EQ(at40.find(L"<?xml version=\"1.0\" ?>\n<data>\n<xds>"), 0u);
  EXPECT_NE(at40.find(L"<channel>\n<id>1</id>\n<cc>\n"), std::wstring::npos);
  EXPECT_NE(at40.find(L"HELLO THERE"), std::wstring::npos);
  EXPECT_NE(std::wstring(waitFrame(r, 160)).find(L"SECOND"), std::wstring::npos);
  // The rating: one current segment to the end, in the container too.
  ASSERT_EQ(r->getVChipSegmentCount(0), 1u);
  EXPECT_EQ(r->getVChipSegmentSystem(0, 0), 1);
  EXPECT_EQ(r->getVChipSegmentRating(0, 0), 5);
  EXPECT_EQ(r->getVChipSegmentEnd(0, 0), static_cast<int32_t>(kFrames - 1));
  // Only segment 0 exists, and an index past the last one gives -1 and not an error status.
  EXPECT_EQ(r->getVChipSegmentSystem(1, 0), -1);
  EXPECT_EQ(r->getVChipSegmentCount(1), 0u);
  TRVXDSContainer* container = nullptr;
  ASSERT_EQ(r->getXDSContainer(&container), kStatusOk);
  ASSERT_EQ(container->getPacketCountOf(0x01, 0x05), 1);
  const int32_t index = container->getPacketIndexOf(0, 0x01, 0x05);
  ASSERT_EQ(container->getPacketSize(static_cast<uint32_t>(index)), 2);
  EXPECT_EQ(container->getPacketData(static_cast<uint32_t>(index))[0], kRating[0]);
  container->release();
  EXPECT_NE(std::wstring(waitFrame(r, 200)).find(L"TV-14"), std::wstring::npos);
  EXPECT_EQ(r->getXDSContainer(nullptr), kStatusWrongPointer);
  EXPECT_EQ(r->getRDD6Info(nullptr), kStatusWrongPointer);
  EXPECT_EQ(r->getCaptionLine(), 9);
  r->release();
}

// The reader fails at frame 100: the documents of 0 to 99 stay available, while 100 and those
// after it have none.
TEST_F(Renderer, AReadFailureEndsTheDocumentsAtItsFrame) {
  TRVCaptionsRenderer* r = make(captionStream({{0, kCc1}}, kFrames), 100);
  EXPECT_EQ(filter_->waitEnd(), kStatusReadError);
  EXPECT_NE(r->getFrameXml(99), nullptr);
  EXPECT_EQ(r->getFrameXml(100), nullptr);
  EXPECT_EQ(r->getFrameXml(101), nullptr);
  r->release();
}

TEST_F(Renderer, AReleaseWhileDecodingStopsWithinAFrame) {
  // The gate runs inside the decoding, which can reach frame 50 before make has returned the
  // renderer. The pointer is therefore atomic, and a null in it means wait. The gate then holds
  // the reader until a stop is requested.
  std::atomic<RealTimeRenderer*> real{nullptr};
  TRVCaptionsRenderer* r = make(captionStream({{0, kCc1}}, kFrames), -1, [&real](int32_t frame) {
    if (frame == 50)
      while (real.load() == nullptr || !real.load()->stopRequested()) std::this_thread::yield();
  });
  real.store(static_cast<RealTimeRenderer*>(r));
  while (reader_->reads.load() < 50) std::this_thread::yield();
  r->release();
  // Frames 0 to 50 are 51 reads, so the limit of 52 leaves room for one more after the stop.
  EXPECT_LE(reader_->reads.load(), 52);
  // A release during decoding still ends the stream, exactly once and with status 0.
  EXPECT_EQ(filter_->ends, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
}

// Answers every frame with its number.
class NumberRenderer final : public trv::RefCounted<TRVCaptionsRenderer> {
 public:
  explicit NumberRenderer(std::wstring name) : name_(std::move(name)) {}
  const char* getName() override { return "numbers"; }
  const wchar_t* getFrameXml(uint32_t frame) override {
    // The text is kept in last_ so that the returned pointer stays valid until the next call.
    last_ = name_ + std::to_wstring(frame);
    return last_.c_str();
  }
  // The fixed values 7, 5 and 21 let the preview test tell a forwarded answer from a default one.
  uint32_t getVChipSegmentCount(int32_t) override { return 7; }
  int32_t getVChipSegmentStart(uint32_t, int32_t) override { return 0; }
  int32_t getVChipSegmentEnd(uint32_t, int32_t) override { return 0; }
  int32_t getVChipSegmentSystem(uint32_t, int32_t) override { return 0; }
  int32_t getVChipSegmentRating(uint32_t, int32_t) override { return 0; }
  int32_t getVChipSegmentFlags(uint32_t, int32_t) override { return 0; }
  TRVStatus getXDSContainer(TRVXDSContainer**) override { return 5; }
  TRVStatus getRDD6Info(TRVRDD6Info**) override { return 0; }
  int32_t getCaptionLine() override { return 21; }

 private:
  std::wstring name_, last_;
};

TEST(InsertPreview, TheWindowComesFromTheInsertShiftedToItsFrames) {
  auto* insert = new NumberRenderer(L"insert ");
  auto* base = new NumberRenderer(L"base ");
  TRVCaptionsRenderer* preview = nullptr;
  // The window starts at base frame 100 and shows insert frame 500 + (f - 100). With 10 as the
  // last argument, 110 is still inside and gives 510, while 99 and 111 come from the base.
  ASSERT_EQ(InsertPreviewRenderer::create(&preview, insert, base, 500, 100, 10), kStatusOk);
  EXPECT_EQ(std::wstring(preview->getFrameXml(99)), L"base 99");
  EXPECT_EQ(std::wstring(preview->getFrameXml(100)), L"insert 500");
  EXPECT_EQ(std::wstring(preview->getFrameXml(110)), L"insert 510");
  EXPECT_EQ(std::wstring(preview->getFrameXml(111)), L"base 111");
  // Both inner renderers would answer 0 here, so kStatusNoData shows that the preview does not
  // forward this call.
  EXPECT_EQ(preview->getRDD6Info(nullptr), kStatusNoData);
  EXPECT_EQ(preview->getVChipSegmentCount(0), 7u);
  EXPECT_EQ(preview->getCaptionLine(), 21);
  EXPECT_EQ(preview->getXDSContainer(nullptr), 5u);
  EXPECT_EQ(std::string(preview->getName()), "marloway insert preview cc renderer");
  // The refused create must leave preview as it was, since the next line releases the renderer
  // made earlier.
  EXPECT_EQ(InsertPreviewRenderer::create(&preview, nullptr, base, 0, 0, 0), kStatusWrongPointer);
  preview->release();
  insert->release();
  base->release();
}

// The caption text of a section: its character data without whitespace.
std::wstring shownText(const std::wstring& section) {
  // The lazy match ends each piece at its own "]]>", so several sections in one text are not run
  // together. "HELLO THERE" comes out as "HELLOTHERE", which makes differences in spacing and rows
  // irrelevant.
  std::wstring out;
  const std::wregex data(LR"(<!\[CDATA\[([\s\S]*?)\]\]>)");
  for (std::wsregex_iterator it(section.begin(), section.end(), data), end; it != end; ++it)
    for (wchar_t c : (*it)[1].str())
      if (!std::iswspace(c)) out.push_back(c);
  return out;
}
// The caption text of each channel section of a document, by id. The
// editor writes its channels from caption blocks, the plug-in from its
// screens with their styles and whole rows: the texts shown are the same.
std::map<std::wstring, std::wstring> channelTexts(const std::wstring& doc) {
  std::map<std::wstring, std::wstring> out;
  const std::wregex section(LR"(<channel>\s*<id>(\d+)</id>([\s\S]*?)</channel>)");
  for (std::wsregex_iterator it(doc.begin(), doc.end(), section), end; it != end; ++it)
    out[(*it)[1].str()] = shownText((*it)[2].str());
  return out;
}

TEST(CoreRenderer, TheRenderersDocumentsOfAMovAreTheEditorsAndTheCoreStatuses) {
  vorlan::test::TempDir dir;
  // The runnable tree's plug-ins with the RDD 6 stand-in beside them.
  const fs::path plugins = dir / "plugin";
  // The core gets a plug-in folder of its own made of links, so the last part of the test can take
  // one plug-in away without touching the build tree.
  fs::create_directories(plugins);
  for (const char* name : {"trvccdecoder.so", "trvmovreader.so", "trvmovinsert.so"})
    fs::create_symlink(vorlan::test::distDir() / "plugins" / "plugin" / name, plugins / name);
  fs::create_symlink(RDD6_DOUBLE, plugins / "trvrdd6double.so");
  const std::string scc =
      "Scenarist_SCC V1.0\r\n\r\n"
      "00:00:01;00\t9420 9420 94ae 94ae 9452 9452 c845 4c4c 4f20 54c8 4552 4580 942f 942f\r\n\r\n"
      "00:00:03;00\t942c 942c\r\n\r\n";
  const fs::path sccFile = dir / "source.scc";
  std::ofstream(sccFile, std::ios::binary) << scc;
  const fs::path mov = vorlan::test::fixture(
      {"cc_renderer_c608.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=30000/1001", "-i", sccFile.string(), "-map", "0:v", "-map",
        "1:s", "-frames:v", "120", "-c:v", "prores_ks", "-c:s", "copy"}});
  const std::wstring path = vorlan::fromUtf8(mov.string());
  {
    // The first core lives in its own block, so it is gone before a plug-in is removed and a
    // second core is made.
    vorlan::core::TRVCoreImpl core((dir / "engine.log").wstring().c_str(), plugins.string(), {});
    auto* filter = new ResultFilter();
    TRVCaptionsRenderer* r = nullptr;
    ASSERT_EQ(core.createCaptionsRenderer(&r, path.c_str(), filter), kStatusOk);
    EXPECT_EQ(filter->waitEnd(), 0);
    TRVCCEditor* editor = nullptr;
    ASSERT_EQ(core.getCCEditor(&editor, path.c_str()), kStatusOk);
    ASSERT_EQ(editor->open(filter), kStatusOk);
    // The renderer and the editor share one filter, so the editor's end is the second it sees.
    EXPECT_EQ(filter->waitEnd(2), 0);
    bool sawText = false;
    // Steps of 7 take 18 samples, from frame 0 to 119, the last of the 120 frames.
    for (uint32_t f = 0; f < 120; f += 7) {
      std::map<std::wstring, std::wstring> ours = channelTexts(editor->getFrameXml(f));
      std::map<std::wstring, std::wstring> theirs = channelTexts(waitFrame(r, f));
      // A channel one document leaves out shows nothing.
      for (const auto& [id, text] : theirs) ours.try_emplace(id);
      // ours has by now each id found in either document, and theirs[id] gives an empty text for
      // an id it lacks, so a channel that shows text on one side alone still fails.
      for (const auto& [id, text] : ours) {
        EXPECT_EQ(text, theirs[id]) << "frame " << f << " channel " << std::string(id.begin(), id.end());
        sawText = sawText || text.find(L"HELLO") != std::wstring::npos;
      }
    }
    // Two empty documents would compare equal on each frame; this makes sure that text was really
    // compared.
    EXPECT_TRUE(sawText);
    EXPECT_EQ(r->getCaptionLine(), editor->getCaptionLine());
    TRVRDD6Info* info = nullptr;
    EXPECT_EQ(r->getRDD6Info(&info), kStatusNoData);
    editor->release();
    r->release();
    EXPECT_EQ(core.createCaptionsRenderer(nullptr, path.c_str(), filter), kStatusWrongPointer);
    std::ofstream(dir / "notes.txt") << "no media";
    // A file that is no media ends in kStatusReadError, and the filter may be null.
    EXPECT_EQ(core.createCaptionsRenderer(&r, (dir / "notes.txt").wstring().c_str(), nullptr), kStatusReadError);
    filter->release();
  }
  // Without the RDD 6 decoder: 6.
  fs::remove(plugins / "trvrdd6double.so");
  // The second core finds the folder without the RDD 6 plug-in, and creating a renderer is then
  // refused for a file that worked before.
  vorlan::core::TRVCoreImpl core((dir / "engine2.log").wstring().c_str(), plugins.string(), {});
  TRVCaptionsRenderer* r = nullptr;
  EXPECT_EQ(core.createCaptionsRenderer(&r, path.c_str(), nullptr), kStatusDecodeFailed);
  EXPECT_EQ(r, nullptr);
}

}  // namespace
