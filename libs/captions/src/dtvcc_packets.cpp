#include "vorlan/captions/dtvcc_packets.h"

#include <algorithm>

#include "trv/glue/captions.h"

namespace vorlan::captions::cea708 {
namespace {

constexpr int kNullService = 0;
constexpr int kExtendedService = 7;
constexpr int kTypePacketData = 2;
constexpr int kTypePacketStart = 3;

}  // namespace

void splitDtvccPacket(const uint8_t* data, int32_t size, ServiceBlockSink* sink) {
  if (data == nullptr || sink == nullptr) return;
  int32_t i = 0;
  while (i < size) {
    const uint8_t header = data[i++];
    int service = header >> 5;
    const int32_t blockSize = header & 0x1F;
    if (service == kNullService || i >= size) {
      i += blockSize;
      continue;
    }
    if (service == kExtendedService) service = data[i++] & 0x3F;
    const int32_t available = std::min(blockSize, size - i);
    if (available > 0) sink->serviceBlock(static_cast<uint8_t>(service), data + i, available);
    i += blockSize;
  }
}

bool DtvccPacketAssembler::addCdp(const uint8_t* cdp, int32_t size) {
  int32_t first = 0, count = 0;
  if (cdp == nullptr || !trv::findCdpCcData(cdp, size, &first, &count)) return false;
  for (int32_t i = 0; i < count; ++i) addTriplet(cdp + first + i * trv::kCcTripletSize);
  return true;
}

void DtvccPacketAssembler::addTriplet(const uint8_t* triplet) {
  if (trv::ccValid(triplet) == 0) return;
  const int32_t type = trv::ccType(triplet);
  if (type == kTypePacketStart) {
    size_ = trv::dtvccPacketDataSize(triplet[1] & 0x3F);
    fill_ = 0;
    store(triplet[2]);
  } else if (type == kTypePacketData && assembling()) {
    store(triplet[1]);
    if (assembling()) store(triplet[2]);
  }
}

void DtvccPacketAssembler::store(uint8_t byte) {
  packet_[fill_++] = byte;
  if (fill_ == size_) complete();
}

void DtvccPacketAssembler::complete() {
  const int32_t size = size_;
  size_ = 0;
  fill_ = 0;
  splitDtvccPacket(packet_.data(), size, sink_);
}

void DtvccPacketAssembler::finish() {
  if (!assembling()) return;
  std::fill(packet_.begin() + fill_, packet_.begin() + size_, uint8_t{0});
  complete();
}

}  // namespace vorlan::captions::cea708
