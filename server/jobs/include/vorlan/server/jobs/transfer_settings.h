#pragma once
// The server settings of the transfer workers that have no built-in value:
// the mail account and SMTP server of the mail report, and the domains of
// the S3-compatible providers. They are members of "service.conf" in the
// product folder, read on each use (a missing member or file gives "").
#include <string>

namespace vorlan::server {

inline constexpr const char* kMailSenderKey = "mailSender";
inline constexpr const char* kMailPasswordKey = "mailPassword";
inline constexpr const char* kSmtpHostKey = "smtpHost";
inline constexpr const char* kSmtpPortKey = "smtpPort";
inline constexpr const char* kWasabiDomainKey = "wasabiDomain";
inline constexpr const char* kBackblazeDomainKey = "backblazeDomain";

// The text of one setting ("" when absent); a number reads as its decimal.
std::string transferSetting(const std::string& key);

}  // namespace vorlan::server
