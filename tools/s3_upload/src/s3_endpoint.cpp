/*
 * Turns region, bucket and the optional uri into what the connection and the signature need.
 * s3Endpoint() strips the scheme and trailing slashes, splits off the port, and then decides
 * whether the bucket goes before the host or into the path. The final host and hostHeader are
 * built last because they depend on that choice; objectPath() later places keys below bucketPath.
 */
#include "s3_endpoint.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "sigv4.h"

namespace vorlan::s3 {
namespace {

bool isAddress(const std::string& host) {
  // Sixteen bytes hold an IPv6 address, the larger of the two results inet_pton can write here.
  unsigned char buffer[16];
  const std::string bare = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  return inet_pton(AF_INET, bare.c_str(), buffer) == 1 || inet_pton(AF_INET6, bare.c_str(), buffer) == 1;
}

bool isHostName(const std::string& host) {
  // Brackets and colons are let through for IPv6; a user part with "@", a query or a space is
  // refused.
  return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '[' || c == ']' || c == ':';
  });
}

}  // namespace

// Dots are turned down although bucket names may have them: a wildcard certificate covers a single
// label, so a.b before the host would not match it.
bool isHostLabelBucket(const std::string& bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  if (bucket.front() == '-' || bucket.back() == '-') return false;
  return std::all_of(bucket.begin(), bucket.end(),
                     [](unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '-'; });
}

std::string S3Endpoint::objectPath(const std::string& key) const { return bucketPath + "/" + uriEncode(key, true); }

S3Endpoint s3Endpoint(const std::string& region, const std::string& bucket, const std::string& uri) {
  S3Endpoint endpoint;
  std::string authority = uri;
  if (uri.empty()) {
    authority = "s3." + region + ".amazonaws.com";
  } else if (uri.rfind("https://", 0) == 0) {
    authority = uri.substr(8);
  } else if (uri.rfind("http://", 0) == 0) {
    authority = uri.substr(7);
    endpoint.secure = false;
    endpoint.port = 80;
  } else if (uri.find("://") != std::string::npos) {
    throw std::invalid_argument("unsupported scheme in the endpoint " + uri);
  }
  while (!authority.empty() && authority.back() == '/') authority.pop_back();
  if (authority.find('/') != std::string::npos)
    throw std::invalid_argument("the endpoint " + uri + " has a path");
  // "host", "host:port", "[v6]" or "[v6]:port".
  const size_t close = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  std::string host = authority;
  // A colon inside brackets belongs to the address: [::1] has no port, while [::1]:9000 splits at
  // the last colon.
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
    host = authority.substr(0, colon);
    const std::string port = authority.substr(colon + 1);
    // At most five digits reach stoi, so its result stays within int; 99999 is then refused by the
    // range test.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
        std::stoi(port) == 0 || std::stoi(port) > 65535)
      throw std::invalid_argument("bad port in the endpoint " + uri);
    endpoint.port = static_cast<uint16_t>(std::stoi(port));
  }
  if (!isHostName(host)) throw std::invalid_argument("bad host in the endpoint " + uri);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });

  // Bucket media in eu-west-1 without a uri becomes media.s3.eu-west-1.amazonaws.com with an empty
  // bucketPath.
  const bool pathStyle = isAddress(host) || host == "localhost" || !isHostLabelBucket(bucket);
  if (pathStyle) {
    endpoint.bucketPath = "/" + uriEncode(bucket, false);
  } else {
    host = bucket + "." + host;
  }
  endpoint.host = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  endpoint.hostHeader = host;
  if (endpoint.port != (endpoint.secure ? 443 : 80)) endpoint.hostHeader += ":" + std::to_string(endpoint.port);
  return endpoint;
}

}  // namespace vorlan::s3
