// DTVCC packets assembled from the cc_data triplets of caption packets and
// split into their service blocks.
#pragma once

#include <array>
#include <cstdint>

namespace vorlan::captions::cea708 {

// Receives the data of each service block (header excluded) with its
// service number as coded: 1 to 6, or the extended number (0 to 63).
class ServiceBlockSink {
 public:
  virtual void serviceBlock(uint8_t service, const uint8_t* data, int32_t size) = 0;

 protected:
  ~ServiceBlockSink() = default;
};

// Splits one DTVCC packet's data (its header byte excluded) into service
// blocks. Null blocks (service 0) are stepped over by their size; service
// 7 takes the extended number from the next byte's low 6 bits; a block
// whose size runs past the packet is cut to the bytes it holds and is not
// passed on when none are left.
void splitDtvccPacket(const uint8_t* data, int32_t size, ServiceBlockSink* sink);

// Builds DTVCC packets from the triplets of successive caption packets. A
// packet start (cc_type 3) opens a packet of the size its header gives;
// packet data (cc_type 2) fill it, across caption packets, and the packet is
// split into its service blocks as soon as it is full. Triplets whose
// cc_valid is clear carry no packet bytes and are passed over. A packet left
// incomplete when the next one starts is dropped; one left incomplete at the
// end of the stream is completed with zero bytes by finish().
class DtvccPacketAssembler {
 public:
  explicit DtvccPacketAssembler(ServiceBlockSink* sink) : sink_(sink) {}

  // Feeds every triplet of a CDP's cc_data section; false when the CDP has
  // none.
  bool addCdp(const uint8_t* cdp, int32_t size);
  void addTriplet(const uint8_t* triplet);
  void finish();
  bool assembling() const { return size_ > 0; }

 private:
  void store(uint8_t byte);
  void complete();

  ServiceBlockSink* sink_;
  std::array<uint8_t, 127> packet_{};
  int32_t size_ = 0;  // 0 while no packet is being built
  int32_t fill_ = 0;
};

}  // namespace vorlan::captions::cea708
