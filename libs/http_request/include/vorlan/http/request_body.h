#pragma once
// Large request bodies straight to the connection: the library's request
// stream writes in 4 KiB pieces (one TLS record each); these write the head
// that sendRequest buffered, then the body in 128 KiB blocks (large enough
// for few calls, small enough to stay in the cache) to the socket.
// The head must announce the body's length.
#include <cstdint>
#include <istream>
#include <ostream>
#include <string_view>

namespace Poco::Net {
class HTTPClientSession;
}

namespace vorlan::http {

inline constexpr size_t kBodyBlockBytes = 128 << 10;

void sendRequestBody(Poco::Net::HTTPClientSession& session, std::ostream& head, std::string_view body);

// Copies exactly `size` bytes of `source`; a source that ends early throws.
void sendRequestBody(Poco::Net::HTTPClientSession& session, std::ostream& head, std::istream& source,
                     uint64_t size);

}  // namespace vorlan::http
