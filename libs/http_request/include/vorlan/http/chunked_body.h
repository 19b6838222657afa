#pragma once
// Chunked message bodies, read from the connection's own bytes. The network
// library's chunked stream ends quietly wherever the bytes stop (the peer
// closed, the time ran out, a chunk size that is no number), so a body cut
// short would read as a whole one; this reader tells the last chunk from a
// cut. The server reads chunked request bodies with it, the request unit
// chunked answers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>

namespace vorlan::http {

// Appends the data of the chunked body in `raw` (the bytes that follow the
// message head) to `body`, then reads the trailer to the empty line that
// ends the message. Throws Poco::Net::MessageException when a chunk-size
// line, the line end after a chunk's data or a trailer line is malformed or
// too long, and when the bytes end before the last chunk and the empty line
// after its trailer. Returns false, with the data read so far, as soon as
// the body would grow past `limit` bytes (nothing more is read then).
bool readChunkedBody(std::istream& raw, size_t limit, std::string& body);
// The same for a body of any size (a download to a file): each piece of
// data goes to `take` as it arrives, nothing is held; false as soon as the
// data would pass `limit` bytes.
bool streamChunkedBody(std::istream& raw, uint64_t limit, const std::function<void(const char*, size_t)>& take);

}  // namespace vorlan::http
