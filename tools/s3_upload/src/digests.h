#pragma once
// The digests an S3 request carries: MD5 (Content-MD5, ETags), SHA-256
// (payload hashes) and HMAC-SHA-256 (the signing chain), over OpenSSL.
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlan::s3 {

std::string md5(std::string_view data);         // 16 raw bytes
std::string sha256(std::string_view data);      // 32 raw bytes
std::string hmacSha256(std::string_view key, std::string_view data);
std::string lowerHex(std::string_view bytes);
std::string base64(std::string_view bytes);

}  // namespace vorlan::s3
