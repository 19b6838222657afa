// Feeds fuzz input as DTVCC triplets, one frame per CDP-sized run, through
// packet assembly and the service block parser into a blocks generator per
// service, then reads every block they made.
#include <cstddef>
#include <cstdint>

#include "trv/glue/captions.h"
#include "vorlan/captions/dtvcc_packets.h"
#include "vorlan/enginecaptions/cea708_services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::enginecaptions;
  constexpr size_t kTripletsPerFrame = 10;
  CEA708BlockLists lists;
  CEA708Services services(lists, size % 2 ? 16.0f / 9.0f : 4.0f / 3.0f);
  vorlan::captions::cea708::DtvccPacketAssembler assembler(&services);
  int32_t frame = 0;
  for (size_t i = 0; i + trv::kCcTripletSize <= size; i += trv::kCcTripletSize) {
    if ((i / trv::kCcTripletSize) % kTripletsPerFrame == 0) {
      services.advanceDelay(1.0f / 30);
      services.setFrame(++frame);
    }
    assembler.addTriplet(data + i);
  }
  assembler.finish();
  services.setFrame(frame + 1);
  services.flushAll();
  for (const auto& [service, list] : lists) {
    for (const CaptionBlock& block : list) {
      (void)block.lastRowShown();
      for (int32_t r = 0; r < kBlockRows; ++r) (void)rowRuns(block, r);
    }
  }
  return 0;
}
