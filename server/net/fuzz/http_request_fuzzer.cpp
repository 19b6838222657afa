// Request heads and bodies as a client may send them: the library's request
// line and header parser, the framing check that every request passes
// before a handler, and the chunked body reader over the bytes that follow.
#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "vorlan/http/chunked_body.h"
#include "vorlan/server/net/bounded_http_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kLimit = 4096;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  Poco::Net::HTTPRequest request;
  try {
    request.read(in);
  } catch (const Poco::Exception&) {
    return 0;  // refused as the server refuses it (400)
  }
  const int status = vorlan::server::requestFramingStatus(request);
  if (status != 0 && status != 400 && status != 501 && status != 505) std::abort();
  if (status != 0 || !request.getChunkedTransferEncoding()) return 0;
  std::string body;
  try {
    if (vorlan::http::readChunkedBody(in, kLimit, body) && body.size() > kLimit) std::abort();
    if (body.size() > kLimit + 64 * 1024) std::abort();
  } catch (const Poco::Exception&) {
  }
  return 0;
}
