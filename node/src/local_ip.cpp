/*
 * Lists the machine's interface addresses through getifaddrs and picks the first IPv4 one that
 * lies in a private range. Addresses are turned to host byte order when listed, which the range
 * test and the dotted output both rely on.
 */
#include "local_ip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "node_log.h"

namespace vorlan::node {
namespace {

// The network must have no bits outside the mask, or the comparison in isPrivate could not match.
struct Range {
  uint32_t network;
  uint32_t mask;
};

constexpr Range kPrivateRanges[] = {
    {0x0A000000u, 0xFF000000u},  // 10.0.0.0/8
    {0xAC100000u, 0xFFF00000u},  // 172.16.0.0/12
    {0xC0A80000u, 0xFFFF0000u},  // 192.168.0.0/16
};

bool isPrivate(uint32_t address) {
  for (const Range& r : kPrivateRanges)
    if ((address & r.mask) == r.network) return true;
  return false;
}

bool isLoopback(uint32_t address) { return (address >> 24) == 127; }

std::string dotted(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

}  // namespace

std::string choosePrivateIPv4(const std::vector<InterfaceAddress>& addresses) {
  for (const InterfaceAddress& a : addresses)
    if (a.ipv4 && a.hasMask && !isLoopback(a.address) && isPrivate(a.address)) return dotted(a.address);
  return "";
}

std::vector<InterfaceAddress> listInterfaceAddresses() {
  std::vector<InterfaceAddress> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // getifaddrs may list an interface with no address.
    if (!entry->ifa_addr) continue;
    InterfaceAddress a;
    a.hasMask = entry->ifa_netmask != nullptr;
    if (entry->ifa_addr->sa_family == AF_INET) {
      a.ipv4 = true;
      a.address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    } else if (entry->ifa_addr->sa_family != AF_INET6) {
      continue;  // link-layer entries are not addresses
    }
    // IPv6 entries are kept with ipv4 false and address 0, so choosePrivateIPv4 passes over them.
    result.push_back(a);
  }
  freeifaddrs(list);
  return result;
}

std::string getLocalIP() {
  const std::string found = choosePrivateIPv4(listInterfaceAddresses());
  if (!found.empty()) NODE_LOG("ipnet foudn address:", found);
  return found;
}

}  // namespace vorlan::node
