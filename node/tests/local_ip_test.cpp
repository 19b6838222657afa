#include <gtest/gtest.h>

#include "local_ip.h"
#include "node_config.h"

namespace vorlan::node {
namespace {

constexpr uint32_t ip(int a, int b, int c, int d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
         static_cast<uint32_t>(d);
}

TEST(LocalAddress, FirstPrivateIPv4InListOrder) {
  struct Case {
    std::vector<InterfaceAddress> list;
    std::string expected;
  } cases[] = {
      {{{true, ip(127, 0, 0, 1), true}, {true, ip(169, 254, 3, 4), true}}, ""},
      {{{false, 0, true}, {true, ip(8, 8, 8, 8), true}, {true, ip(192, 168, 1, 5), true}, {true, ip(10, 0, 0, 2), true}},
       "192.168.1.5"},
      {{{true, ip(172, 15, 0, 1), true}, {true, ip(172, 31, 9, 9), true}}, "172.31.9.9"},
      {{{true, ip(10, 1, 2, 3), false}, {true, ip(172, 32, 0, 1), true}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(choosePrivateIPv4(c.list), c.expected);
}

TEST(LocalAddress, LoopbackOnlyNamespaceGivesNone) { EXPECT_EQ(choosePrivateIPv4(listInterfaceAddresses()), ""); }

TEST(NodeConfig, ReadsTheKeysAndRefusesWrongValues) {
  const Config c = parseConfig("vnodeAddress = \"srv\"\nvnodePort = 9231\nhttpLogger = true\nother = 1\n");
  EXPECT_EQ(c.vnodeAddress, "srv");
  EXPECT_EQ(c.vnodePort, 9231);
  EXPECT_TRUE(c.httpLogger);
  EXPECT_EQ(c.port, 0);
  EXPECT_EQ(c.address, "");
  EXPECT_FALSE(c.multinode);
  for (const char* bad : {"port = 70000", "port = -1", "port = \"80\"", "httpLogger = 1", "address = 3", "port = ",
                          "requestTimeout = 0", "requestTimeout = 2147483648", "requestTimeout = 9223372036854775807"})
    EXPECT_THROW(parseConfig(bad), std::runtime_error) << bad;
  // The connection deadlines are the clock's time plus this: the longest
  // the workflow server takes is the longest the node takes.
  EXPECT_EQ(parseConfig("requestTimeout = 2147483647").requestTimeout.count(), 2147483647);
}

}  // namespace
}  // namespace vorlan::node
