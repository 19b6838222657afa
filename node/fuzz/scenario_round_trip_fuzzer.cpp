// A scenario as a client posts it, decoded, written again as the node sends
// it on to other servers, and decoded once more: whatever the node took in,
// it must write as a document that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vorlan::node::Scenario;
  Scenario taken;
  try {
    taken = vorlan::node::decodeScenario(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  const std::string sent = vorlan::node::encodeScenario(taken);
  std::string again;
  try {
    again = vorlan::node::encodeScenario(vorlan::node::decodeScenario(sent));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "the written scenario does not read back: %s\n%s\n", error.what(), sent.c_str());
    std::abort();
  }
  if (again != sent) {
    std::fprintf(stderr, "the written scenario reads back otherwise:\n%s\n%s\n", sent.c_str(), again.c_str());
    std::abort();
  }
  (void)vorlan::node::encodeScenario(taken, true);
  return 0;
}
