// Runs the caption editor's decoding pass over fuzz input cut into the
// ancillary data of frames (a length byte, then that many bytes each), then
// its frame XML, a re-encoding and a write pass over what it decoded.
#include <cstdint>
#include <vector>

#include "editor_testing.h"
#include "vorlan/cceditor/cc_editor.h"
#include "vorlan/core/thread_pool.h"

namespace ct = vorlan::cceditor::test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vorlan::core::TRVThreadPoolImpl pool(4, 3000, false);
  std::vector<ct::Bytes> frames;
  for (size_t at = 0; at < size && frames.size() < 64;) {
    const size_t length = data[at++];
    const size_t take = std::min(length, size - at);
    frames.emplace_back(data + at, data + at + take);
    at += take;
  }
  auto* editor = new vorlan::cceditor::CCEditor(&pool, L"/nonexistent/fuzz.mov");
  auto* reader = new ct::CdpReader(frames);
  auto* info = new ct::TestFileInfo(static_cast<int32_t>(frames.size()));
  auto* insert = new ct::PacketWriter();
  auto* filter = new ct::ResultFilter();
  editor->setPrimaryReader(reader);
  editor->setInsertWriter(insert);
  editor->setFileInfo(info);
  if (editor->open(filter) == kStatusOk) filter->waitEnd(1);
  for (uint32_t f = 0; f < frames.size(); f += 7) (void)editor->getFrameXml(f);
  if (editor->writeCaptions(filter) == kStatusOk) filter->waitEnd(2);
  editor->release();
  for (TRVBase* held : std::initializer_list<TRVBase*>{reader, info, insert, filter}) held->release();
  return 0;
}
