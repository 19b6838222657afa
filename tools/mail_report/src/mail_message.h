#pragma once
// The mail the report tool sends: a multipart message with one plain-text
// part, ready for the DATA command (CR LF line ends, dot-stuffed).
#include <ctime>
#include <string>

namespace vorlan::mail {

// True when a value may stand in a header or an SMTP command: no CR, LF or
// NUL, so that it can add neither a header nor a command.
bool isSingleLine(const std::string& value);

// True when an address may stand between the angle brackets of MAIL FROM
// and RCPT TO: a single line without "<" or ">", so that it can neither
// close the brackets early nor append parameters of its own to the command.
bool isEnvelopeAddress(const std::string& address);

// The report body: the first sentence, two line feeds and the lines joined
// by line feeds.
std::string reportBody(const std::string& contractName, const std::string& startDate, const std::string& endDate,
                       const std::string& lines);

struct MailFields {
  std::string to;
  std::string from;
  std::string subject;
  std::string body;
  std::time_t date = 0;
};

// A subject as it stands in the header: unchanged when it is ASCII and its
// header line fits in 998 characters, else as RFC 2047 encoded words (UTF-8,
// Base64) on folded lines; a byte that is no part of UTF-8 is encoded as
// the Latin-1 character of its value.
std::string subjectHeader(const std::string& subject);

// The boundary: the fixed one unless it occurs in the body, then the first
// of its numbered variants that does not.
std::string boundaryFor(const std::string& body);

// The whole message with its line ends normalised to CR LF and every line
// that begins with a dot stuffed with another; the end-of-data line is not
// included. A text that is not ASCII, or that has a line longer than 998
// characters, is declared UTF-8 and sent as Base64 in lines of 76, a byte
// that is no part of UTF-8 as the Latin-1 character of its value.
std::string composeMessage(const MailFields& fields);

std::string base64(const std::string& bytes);

}  // namespace vorlan::mail
