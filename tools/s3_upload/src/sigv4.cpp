/*
 * Builds the Authorization value of an S3 request in steps that feed each other. The request
 * becomes a canonical text, its hash goes into the string to sign, and that string is signed with
 * a key derived from the secret. No state is kept between calls, so the headers must be final
 * before authorization() runs: a later change no longer matches the signature.
 */
#include "sigv4.h"

#include <cctype>

#include "digests.h"

namespace vorlan::s3 {
namespace {

std::string dateOf(const SignedRequest& request) { return request.headers.at("x-amz-date").substr(0, 8); }

std::string scopeOf(const SignedRequest& request, const SigningKeys& keys) {
  return dateOf(request) + "/" + keys.region + "/s3/aws4_request";
}

// std::map iterates in name order, which gives the sorted list Signature V4 demands;
// canonicalRequest walks the same map, so both lists agree.
std::string signedHeaderNames(const SignedRequest& request) {
  std::string names;
  for (const auto& [name, value] : request.headers) names += (names.empty() ? "" : ";") + name;
  return names;
}

}  // namespace

std::string amzDate(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

std::string uriEncode(const std::string& text, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned because std::isalnum is undefined for negative values; a UTF-8
  // é (C3 A9) becomes %C3%A9.
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string canonicalRequest(const SignedRequest& request) {
  std::string text = request.method + "\n" + request.path + "\n" + request.query + "\n";
  for (const auto& [name, value] : request.headers) text += name + ":" + value + "\n";
  text += "\n" + signedHeaderNames(request) + "\n" + request.headers.at("x-amz-content-sha256");
  return text;
}

std::string stringToSign(const SignedRequest& request, const SigningKeys& keys) {
  return "AWS4-HMAC-SHA256\n" + request.headers.at("x-amz-date") + "\n" + scopeOf(request, keys) + "\n" +
         lowerHex(sha256(canonicalRequest(request)));
}

std::string authorization(const SignedRequest& request, const SigningKeys& keys) {
  // Each raw digest keys the next step, so the order is fixed, and the date must be the one in the
  // scope.
  std::string key = hmacSha256("AWS4" + keys.secretKey, dateOf(request));
  key = hmacSha256(key, keys.region);
  key = hmacSha256(key, "s3");
  key = hmacSha256(key, "aws4_request");
  return "AWS4-HMAC-SHA256 Credential=" + keys.accessKeyId + "/" + scopeOf(request, keys) +
         ", SignedHeaders=" + signedHeaderNames(request) +
         ", Signature=" + lowerHex(hmacSha256(key, stringToSign(request, keys)));
}

}  // namespace vorlan::s3
