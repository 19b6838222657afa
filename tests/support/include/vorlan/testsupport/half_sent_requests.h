#pragma once
// Clients that stall: each connection to 127.0.0.1:<port> sends the start of
// a request (its request line and part of its headers) and then nothing.
// The connections stay open until the object goes.
#include <cstdint>
#include <vector>

namespace vorlan::test {

class HalfSentRequests {
 public:
  HalfSentRequests(uint16_t port, int count);
  ~HalfSentRequests();
  HalfSentRequests(const HalfSentRequests&) = delete;
  HalfSentRequests& operator=(const HalfSentRequests&) = delete;

  int opened() const { return static_cast<int>(fds_.size()); }

 private:
  std::vector<int> fds_;
};

}  // namespace vorlan::test
