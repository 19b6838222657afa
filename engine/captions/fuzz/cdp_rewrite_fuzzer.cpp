// Rewrites fuzz input as one frame's caption packet from a schedule and
// field commands the input also chooses, then walks the result as the
// decoders do. A rewritten packet must sum to 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vorlan/captions/cea608_cdp_pairs.h"
#include "vorlan/captions/dtvcc_packets.h"
#include "vorlan/enginecaptions/cdp_rewriter.h"

namespace {

struct NullSink final : vorlan::captions::cea708::ServiceBlockSink {
  void serviceBlock(uint8_t, const uint8_t*, int32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::enginecaptions;
  constexpr size_t kSetup = 6;
  if (size < kSetup) return 0;
  // Two services' byte counts (up to 40: more than a block holds), the
  // field commands' types and the XDS pair's frame.
  DtvccSchedule dtvcc;
  const uint8_t services[2] = {static_cast<uint8_t>(1 + data[0] % 63), static_cast<uint8_t>(1 + data[1] % 63)};
  for (int i = 0; i < 2; ++i)
    if (data[2 + i] % 41 != 0) dtvcc[0][services[i]].assign(data[2 + i] % 41, data[2 + i]);
  FieldCommands field1, field2;
  CaptionCommand command;
  command.setType(data[4] % 18);
  command.setChannel(data[4] >> 6);
  command.setU16(18, static_cast<uint16_t>(data[5] << 8 | data[4]));
  field1[0] = command;
  if (data[5] & 1) field2[0] = command;
  vorlan::captions::cea608::XDSPacketStore xds;
  xds.assignSegments({0, 1});
  xds.addPacket(1, 5, 1, 10, 0, nullptr);
  xds.rebuildSchedule();
  CdpRewriter rewriter(field1, field2, dtvcc, &xds);

  // The packet in a buffer of exactly its size.
  std::vector<uint8_t> cdp(data + kSetup, data + size);
  const auto length = static_cast<int32_t>(cdp.size());
  if (rewriter.rewrite(cdp.data(), length, 0) && length > 0) {
    uint8_t sum = 0;
    for (uint8_t b : cdp) sum = static_cast<uint8_t>(sum + b);
    if (sum != 0) std::abort();
  }
  NullSink sink;
  vorlan::captions::cea708::DtvccPacketAssembler assembler(&sink);
  assembler.addCdp(cdp.data(), length);
  assembler.finish();
  vorlan::captions::cea608::CEA608PairDecoder one, two;
  vorlan::captions::cea608::decodeCdpPairs(cdp.data(), length, &one, &two);
  return 0;
}
