// Feeds fuzz input as cc_data triplets through DTVCC packet assembly and
// parses every service block it yields into a recording processor; the
// first byte of input also runs the parser over the raw input as one block.
#include <cstddef>
#include <cstdint>

#include "../tests/recording_cea708.h"
#include "trv/glue/captions.h"
#include "vorlan/captions/cea708_service_block.h"
#include "vorlan/captions/dtvcc_packets.h"

namespace {

class ParsingSink final : public vorlan::captions::cea708::ServiceBlockSink {
 public:
  explicit ParsingSink(vorlan::captions::cea708::CEA708Processor* processor) : processor_(processor) {}
  void serviceBlock(uint8_t, const uint8_t* data, int32_t size) override {
    vorlan::captions::cea708::parseCEA708ServiceBlock(data, size, processor_);
  }

 private:
  vorlan::captions::cea708::CEA708Processor* processor_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::captions;
  test::CallLog log;
  test::RecordingCea708 processor(log);
  ParsingSink sink(&processor);
  cea708::DtvccPacketAssembler assembler(&sink);
  for (size_t i = 0; i + trv::kCcTripletSize <= size; i += trv::kCcTripletSize) assembler.addTriplet(data + i);
  assembler.finish();
  assembler.addCdp(data, static_cast<int32_t>(size));
  assembler.finish();
  cea708::splitDtvccPacket(data, static_cast<int32_t>(size), &sink);
  cea708::parseCEA708ServiceBlock(data, static_cast<int32_t>(size), &processor);
  return 0;
}
