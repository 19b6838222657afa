#pragma once
// The TLS client setting of every HTTPS client: TLS 1.0 or newer as
// negotiated, the cipher list "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH", no client
// certificate, the peer's chain checked against the system's authorities
// (and the file SSL_CERT_FILE names) with a depth of at most 9, and its name
// or address against the host the caller means to reach. A peer that does
// not verify is refused during the handshake, before anything is sent.
#include <string>

#include <Poco/Net/Context.h>

namespace vorlan::http {

Poco::Net::Context::Ptr tlsClientContext(const std::string& host);

}  // namespace vorlan::http
