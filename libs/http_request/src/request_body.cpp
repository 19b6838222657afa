/*
 * Sends an HTTP request body, held in memory or read from a stream, directly through the session's
 * socket. Both forms first flush the head stream, so the buffered request head goes out ahead of
 * the body, then pass blocks to one loop that handles partial sends. Failures leave as exceptions.
 */
#include "vorlan/http/request_body.h"

#include <algorithm>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/NetException.h>

namespace vorlan::http {
namespace {

void writeAll(Poco::Net::HTTPClientSession& session, const char* data, size_t size) {
  while (size > 0) {
    // The socket may accept fewer bytes than offered, so the loop advances by what was sent.
    const int sent = session.socket().sendBytes(data, static_cast<int>(std::min(size, kBodyBlockBytes)));
    if (sent <= 0) throw Poco::Net::NetException("the connection closed while the body was sent");
    data += sent;
    size -= static_cast<size_t>(sent);
  }
}

void flushHead(std::ostream& head) {
  head.flush();
  if (!head) throw Poco::Net::NetException("the request head could not be sent");
}

}  // namespace

void sendRequestBody(Poco::Net::HTTPClientSession& session, std::ostream& head, std::string_view body) {
  flushHead(head);
  writeAll(session, body.data(), body.size());
}

void sendRequestBody(Poco::Net::HTTPClientSession& session, std::ostream& head, std::istream& source,
                     uint64_t size) {
  flushHead(head);
  std::vector<char> block(kBodyBlockBytes);
  while (size > 0) {
    source.read(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(size, block.size())));
    const auto got = static_cast<size_t>(source.gcount());
    // A stream shorter than size throws here instead of looping forever.
    if (got == 0) throw Poco::ReadFileException("the file ended before its size");
    writeAll(session, block.data(), got);
    size -= got;
  }
}

}  // namespace vorlan::http
