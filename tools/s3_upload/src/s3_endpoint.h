#pragma once
// Where the requests of one upload go: the endpoint (the region's standard
// one, or the "uri" option: "http://host:port", "https://host:port" or a
// bare "host[:port]", which is HTTPS) and the addressing style. A bucket
// that can be a host label is addressed as a virtual host
// (bucket.endpoint), except on endpoints named by an IP address or
// "localhost"; every other bucket goes in the path.
#include <cstdint>
#include <string>

namespace vorlan::s3 {

struct S3Endpoint {
  bool secure = true;
  std::string host;        // connected to, and the name the certificate must bear
  uint16_t port = 443;
  std::string hostHeader;  // host, and ":port" when it is not the scheme's own
  std::string bucketPath;  // "" (virtual host) or "/" + encoded bucket

  // The encoded request path of a key.
  std::string objectPath(const std::string& key) const;
};

// Throws std::invalid_argument for an address it cannot use.
S3Endpoint s3Endpoint(const std::string& region, const std::string& bucket, const std::string& uri);

bool isHostLabelBucket(const std::string& bucket);

}  // namespace vorlan::s3
