#include "vorlan/http/chunked_body.h"

#include <algorithm>
#include <cstdint>

#include <Poco/Net/NetException.h>

#include "vorlan/common/hex_digit.h"

namespace vorlan::http {
namespace {

// Longest chunk-size line (with its extensions) and trailer line taken, and
// most trailer lines: bytes past them are no framing a peer needs.
constexpr size_t kMaxLineBytes = 8192;
constexpr size_t kMaxTrailerLines = 100;

[[noreturn]] void broken(const std::string& what) { throw Poco::Net::MessageException("chunked body: " + what); }

// One line without its LF (and without the CR before it). False when the
// bytes end first.
bool readLine(std::istream& raw, std::string& line) {
  line.clear();
  for (;;) {
    const int c = raw.get();
    if (c == std::char_traits<char>::eof()) return false;
    if (c == '\n') break;
    if (line.size() == kMaxLineBytes) broken("a line is longer than " + std::to_string(kMaxLineBytes) + " bytes");
    line += static_cast<char>(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// The size of a chunk-size line: hexadecimal digits, then nothing or
// extensions after optional blanks and ';'. `room` bounds the value read,
// so that no size can overflow: a larger one gives room + 1.
uint64_t chunkSize(const std::string& line, uint64_t room) {
  uint64_t size = 0;
  size_t at = 0;
  for (; at < line.size() && vorlan::hexDigitValue(line[at]) >= 0; ++at)
    if (size <= room && size <= UINT64_MAX / 16) size = size * 16 + static_cast<uint64_t>(vorlan::hexDigitValue(line[at]));
  if (at == 0) broken("a chunk size is no hexadecimal number");
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at < line.size() && line[at] != ';') broken("a chunk size is followed by text that is no extension");
  return room == UINT64_MAX ? size : std::min(size, room + 1);
}

}  // namespace

bool streamChunkedBody(std::istream& raw, uint64_t limit, const std::function<void(const char*, size_t)>& take) {
  std::string line;
  uint64_t taken = 0;
  for (;;) {
    if (!readLine(raw, line)) broken("the bytes ended before the last chunk");
    const uint64_t room = limit - std::min(limit, taken);
    const uint64_t size = chunkSize(line, room);
    if (size == 0) break;
    if (size > room) return false;
    // Handed on as it arrives: a size alone reserves no memory.
    char block[64 * 1024];
    for (uint64_t left = size; left > 0;) {
      raw.read(block, static_cast<std::streamsize>(std::min<uint64_t>(left, sizeof block)));
      const auto got = static_cast<size_t>(raw.gcount());
      if (got == 0) broken("the bytes ended inside a chunk");
      take(block, got);
      taken += got;
      left -= got;
    }
    if (!readLine(raw, line)) broken("the bytes ended after a chunk's data");
    if (!line.empty()) broken("a chunk's data is longer than its size");
  }
  for (size_t lines = 0;; ++lines) {
    if (!readLine(raw, line)) broken("the bytes ended before the end of the trailer");
    if (line.empty()) return true;
    if (lines == kMaxTrailerLines) broken("the trailer has more than " + std::to_string(kMaxTrailerLines) + " lines");
  }
}

bool readChunkedBody(std::istream& raw, size_t limit, std::string& body) {
  const size_t before = body.size();
  return streamChunkedBody(raw, limit - std::min(limit, before),
                           [&body](const char* data, size_t n) { body.append(data, n); });
}

}  // namespace vorlan::http
