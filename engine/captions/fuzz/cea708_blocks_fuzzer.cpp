// Feeds fuzz input as DTVCC triplets, one frame per CDP-sized run, through
// packet assembly and the service block parser into a blocks generator per
// service, then reads every block they made.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "trv/glue/captions.h"
#include "vorlan/captions/cea708_service_block.h"
#include "vorlan/captions/dtvcc_packets.h"
#include "vorlan/enginecaptions/cea708_blocks_generator.h"

namespace {

using namespace vorlan::enginecaptions;

class Services final : public vorlan::captions::cea708::ServiceBlockSink {
 public:
  void serviceBlock(uint8_t service, const uint8_t* data, int32_t size) override {
    auto& generator = generators[service];
    if (!generator) {
      generator = std::make_unique<CEA708BlocksGenerator>(blocks[service]);
      generator->setAspectRatio(service & 1 ? 16.0f / 9.0f : 4.0f / 3.0f);
      generator->setService(service);
    }
    generator->setFrame(frame);
    vorlan::captions::cea708::parseCEA708ServiceBlock(data, size, generator.get());
    generator->advanceDelay(1.0f / 30);
  }
  int32_t frame = 0;
  std::map<uint8_t, CaptionBlockList> blocks;
  std::map<uint8_t, std::unique_ptr<CEA708BlocksGenerator>> generators;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kTripletsPerFrame = 10;
  Services services;
  vorlan::captions::cea708::DtvccPacketAssembler assembler(&services);
  for (size_t i = 0; i + trv::kCcTripletSize <= size; i += trv::kCcTripletSize) {
    if ((i / trv::kCcTripletSize) % kTripletsPerFrame == 0) ++services.frame;
    assembler.addTriplet(data + i);
  }
  assembler.finish();
  for (auto& [service, generator] : services.generators) {
    generator->setFrame(services.frame + 1);
    generator->flushAllWindows();
  }
  for (const auto& [service, list] : services.blocks) {
    for (const CaptionBlock& block : list) {
      (void)block.lastRowShown();
      for (int32_t r = 0; r < kBlockRows; ++r) (void)rowRuns(block, r);
    }
  }
  return 0;
}
