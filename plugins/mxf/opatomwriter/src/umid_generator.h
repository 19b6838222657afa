#pragma once
// The one source of UMIDs of the plug-in: a worker thread makes each UMID
// (the library's generator, with the address of an Intel network adapter
// mixed into the material number) while its caller waits. The worker is
// started at the first request and joined when the library unloads.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "vorlan/mxf/types.h"

namespace vorlan::opatom {

class UmidGenerator {
 public:
  static UmidGenerator& instance();
  mxf::Umid generate();

  // The physical address of the first adapter whose PCI vendor is Intel
  // (0x8086), in its 8-byte field; zero when there is none.
  static std::array<uint8_t, 8> intelAdapterAddress();
  // Bytes 16 to 23 of a UMID mixed with an adapter address (byte 16 takes
  // address byte 7, byte 23 address byte 0).
  static void mixAddress(mxf::Umid& umid, const std::array<uint8_t, 8>& address);

  ~UmidGenerator();

 private:
  UmidGenerator();
  void run();

  std::array<uint8_t, 8> address_{};
  std::mutex callers_;  // one caller at a time
  std::mutex lock_;
  std::condition_variable wake_;
  mxf::Umid* pending_ = nullptr;
  bool done_ = false, stopping_ = false;
  std::thread worker_;
};

}  // namespace vorlan::opatom
