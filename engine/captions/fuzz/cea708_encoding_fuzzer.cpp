// Caption blocks made from fuzz input (modes, positions, timing, text and
// colours unchecked) through the CEA-708 encoder and the DTVCC scheduler;
// every scheduled frame is then rewritten into a caption packet.
#include <cstddef>
#include <cstdint>

#include "vorlan/enginecaptions/cdp_rewriter.h"
#include "vorlan/enginecaptions/cea708_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::enginecaptions;
  constexpr size_t kBlockBytes = 16;
  CEA708BlockLists lists;
  for (size_t at = 0; at + kBlockBytes <= size; at += kBlockBytes) {
    const uint8_t* b = data + at;
    CaptionBlock block;
    block.setStandard(kCea708);
    block.setChannel(static_cast<uint8_t>(1 + b[0] % 63));
    block.setMode(b[1] % 7);
    block.setVertical(b[2]);
    block.setHorizontal(b[3]);
    block.setAnchorPoint(b[4] % 10);
    block.setJustify(b[5] % 4);
    block.setStartFrame(b[6] % 200);
    block.setDuration(b[7] % 50);
    for (int32_t i = 0; i < 8; ++i) {
      const int32_t row = b[8 + i] % kBlockRows, column = (b[8 + i] >> 4) % (kBlockColumns - 1);
      block.setText(row, column, static_cast<char16_t>(b[i] << 8 | b[8 + i]));
      block.setForeground(row, column, static_cast<uint32_t>(b[i]) << 24 | b[8 + i]);
      block.setBackground(row, column, static_cast<uint32_t>(b[8 + i]) << 24);
      block.setItalic(row, column, (b[i] & 1) != 0);
    }
    lists[block.channel()].push_back(block);
  }
  CaptionPlan plan;
  CaptionErrorReport report;
  for (const auto& [service, list] : lists)
    if (!CEA708Encoder::encode(report, list, plan)) break;
  const int32_t budget = size > 0 ? 8 + data[0] % 40 : 36;
  DtvccScheduler scheduler(budget, 260);
  scheduler.schedule(plan, lists, report);
  const FieldCommands none;
  CdpRewriter rewriter(none, none, scheduler.result(), nullptr);
  for (const auto& [frame, services] : scheduler.result()) {
    uint8_t cdp[9 + 3 * 31 + 4] = {0x96, 0x69, sizeof cdp, 0x4F, 0x43, 0, 0, 0x72, 0xE0 | 31};
    rewriter.rewrite(cdp, sizeof cdp, frame);
  }
  return 0;
}
