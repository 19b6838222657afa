#pragma once
// AWS Signature Version 4 for S3 requests: the canonical request, the
// string to sign and the Authorization header, on a clock the caller gives.
#include <ctime>
#include <map>
#include <string>

namespace vorlan::s3 {

inline constexpr const char* kUnsignedPayload = "UNSIGNED-PAYLOAD";

struct SigningKeys {
  std::string accessKeyId;
  std::string secretKey;
  std::string region;
};

struct SignedRequest {
  std::string method;
  std::string path;   // already URI-encoded, begins with '/'
  std::string query;  // canonical: "name=value" pairs, encoded, sorted, joined by '&'
  // Header names in lower case with their values; every one is signed.
  // "host", "x-amz-date" and "x-amz-content-sha256" must be among them.
  std::map<std::string, std::string> headers;
};

// "20261217T083000Z" and "20261217" of a UTC time.
std::string amzDate(std::time_t when);

std::string canonicalRequest(const SignedRequest& request);
std::string stringToSign(const SignedRequest& request, const SigningKeys& keys);
// The whole value of the Authorization header.
std::string authorization(const SignedRequest& request, const SigningKeys& keys);

// RFC 3986 encoding as S3 wants it: unreserved characters stay, every other
// byte is %XX in capitals; '/' stays when keepSlash.
std::string uriEncode(const std::string& text, bool keepSlash);

}  // namespace vorlan::s3
