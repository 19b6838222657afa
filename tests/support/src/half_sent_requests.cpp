#include "vorlan/testsupport/half_sent_requests.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vorlan::test {

HalfSentRequests::HalfSentRequests(uint16_t port, int count) {
  static constexpr char kStart[] = "POST /add_contract HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le";
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, kStart, std::strlen(kStart), MSG_NOSIGNAL) < 0) {
      ::close(fd);
      continue;
    }
    fds_.push_back(fd);
  }
}

HalfSentRequests::~HalfSentRequests() {
  for (const int fd : fds_) ::close(fd);
}

}  // namespace vorlan::test
