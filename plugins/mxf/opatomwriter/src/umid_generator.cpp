#include "umid_generator.h"

#include <ifaddrs.h>
#include <netpacket/packet.h>

#include <fstream>
#include <string>

#include "vorlan/mxf/identifiers.h"

namespace vorlan::opatom {

UmidGenerator& UmidGenerator::instance() {
  static UmidGenerator generator;
  return generator;
}

UmidGenerator::UmidGenerator() : address_(intelAdapterAddress()), worker_([this] { run(); }) {}

UmidGenerator::~UmidGenerator() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::array<uint8_t, 8> UmidGenerator::intelAdapterAddress() {
  std::array<uint8_t, 8> address{};
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return address;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen == 0) continue;
    std::ifstream vendor("/sys/class/net/" + std::string(a->ifa_name) + "/device/vendor");
    std::string id;
    if (!(vendor >> id) || id != "0x8086") continue;
    for (size_t i = 0; i < address.size(); ++i) address[i] = ll->sll_addr[i];
    break;
  }
  freeifaddrs(list);
  return address;
}

void UmidGenerator::mixAddress(mxf::Umid& umid, const std::array<uint8_t, 8>& address) {
  for (size_t k = 0; k < 8; ++k) umid[16 + k] ^= address[7 - k];
}

mxf::Umid UmidGenerator::generate() {
  std::lock_guard<std::mutex> caller(callers_);
  mxf::Umid umid{};
  std::unique_lock<std::mutex> hold(lock_);
  pending_ = &umid;
  done_ = false;
  wake_.notify_all();
  wake_.wait(hold, [this] { return done_; });
  pending_ = nullptr;
  return umid;
}

void UmidGenerator::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || (pending_ != nullptr && !done_); });
    if (stopping_) return;
    *pending_ = mxf::newBasicUmid();
    mixAddress(*pending_, address_);
    done_ = true;
    wake_.notify_all();
  }
}

}  // namespace vorlan::opatom
