#include "mail_message.h"

#include <algorithm>

#include "vorlan/common/text_encoding.h"

namespace vorlan::mail {
namespace {

constexpr const char* kBoundary = "sjq7tu8gj4kf9b0xk4jo";
// The longest line a mail may hold, without its CR LF.
constexpr size_t kLineLimit = 998;

bool isAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool hasLongLine(const std::string& text) {
  size_t length = 0;
  for (const char c : text) {
    length = c == '\r' || c == '\n' ? 0 : length + 1;
    if (length > kLineLimit) return true;
  }
  return false;
}

// "\r\n", a lone "\r" and a lone "\n" each become one CR LF.
std::string crlfLines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string dotStuffed(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool lineStart = true;
  for (const char c : text) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  return out;
}

std::string rfc5322Date(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday], utc.tm_mday,
                months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

}  // namespace

bool isSingleLine(const std::string& value) { return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

bool isEnvelopeAddress(const std::string& address) {
  return isSingleLine(address) && address.find_first_of("<>") == std::string::npos;
}

std::string reportBody(const std::string& contractName, const std::string& startDate, const std::string& endDate,
                       const std::string& lines) {
  return "Report is generated for contract \"" + contractName + "\" from " + startDate + " to " + endDate + "\n\n" +
         lines;
}

std::string base64(const std::string& bytes) {
  static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += alphabet[n >> 6 & 63];
    out += alphabet[n & 63];
  }
  if (i < bytes.size()) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? alphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string subjectHeader(const std::string& subject) {
  if (isAscii(subject) && std::string("Subject: ").size() + subject.size() <= kLineLimit) return subject;
  const std::string text = strayBytesAsLatin1(subject);
  // Encoded words of at most 45 bytes each (60 Base64 characters), never
  // splitting a UTF-8 sequence, joined by folding white space.
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.size(), start + 45);
    while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + base64(text.substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

std::string boundaryFor(const std::string& body) {
  std::string boundary = kBoundary;
  for (int n = 1; body.find(boundary) != std::string::npos; ++n) boundary = kBoundary + std::to_string(n);
  return boundary;
}

std::string composeMessage(const MailFields& fields) {
  const std::string boundary = boundaryFor(fields.body);
  // A text with bytes above 127 travels as Base64 of its UTF-8 lines, so
  // that the mail stays 7-bit as SMTP without extensions requires; so does
  // one with a line too long for a mail (a deep path), which servers refuse.
  std::string part = "Content-Type: text/plain\n\n" + fields.body;
  if (!isAscii(fields.body) || hasLongLine(fields.body)) {
    const std::string encoded = base64(crlfLines(strayBytesAsLatin1(fields.body)));
    part = "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: base64\n\n";
    for (size_t at = 0; at < encoded.size(); at += 76) part += (at ? "\n" : "") + encoded.substr(at, 76);
  }
  const std::string text = "To: " + fields.to + "\nFrom: " + fields.from + "\nSubject: " +
                           subjectHeader(fields.subject) + "\nDate: " + rfc5322Date(fields.date) +
                           "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=" + boundary + "\n\n--" +
                           boundary + "\n" + part + "\n\n--" + boundary + "--";
  return dotStuffed(crlfLines(text));
}

}  // namespace vorlan::mail
