// Feeds fuzz input through a pair decoder into two blocks generators: one
// byte of each triple sets the frame step, the other two are a pair.
#include <cstddef>
#include <cstdint>

#include "vorlan/captions/cea608_pair_decoder.h"
#include "vorlan/enginecaptions/cea608_blocks_generator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::enginecaptions;
  CaptionBlockList one, two;
  CEA608BlocksGenerator first(one), second(two);
  second.setChannel(1);
  vorlan::captions::cea608::CEA608PairDecoder decoder;
  decoder.setChannels(&first, &second);
  int32_t frame = 0;
  for (size_t i = 0; i + 2 < size; i += 3) {
    frame += data[i] & 3;
    first.setFrame(frame);
    second.setFrame(frame);
    decoder.decode(data[i + 1], data[i + 2]);
  }
  first.closeBlock(true);
  second.closeBlock(true);
  for (const CaptionBlockList* list : {&one, &two}) {
    for (const CaptionBlock& block : *list) {
      (void)block.lastRowShown();
      for (int32_t r = 0; r < kBlockRows; ++r) (void)rowRuns(block, r);
    }
  }
  return 0;
}
