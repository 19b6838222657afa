#pragma once
// The node's own address: the first private IPv4 address among the machine's
// interface addresses, in the order the system lists them.
#include <cstdint>
#include <string>
#include <vector>

namespace vorlan::node {

struct InterfaceAddress {
  bool ipv4 = false;
  uint32_t address = 0;  // host byte order, IPv4 only
  bool hasMask = false;  // an interface address (address with network mask)
};

// The chosen address in dotted-decimal text, or "" when none qualifies.
std::string choosePrivateIPv4(const std::vector<InterfaceAddress>& addresses);
// The machine's addresses (empty when they cannot be listed).
std::vector<InterfaceAddress> listInterfaceAddresses();
// choosePrivateIPv4 over the machine's addresses; logs the address it found.
std::string getLocalIP();

}  // namespace vorlan::node
