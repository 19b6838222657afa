// The S3 client's pieces against independent answers: Signature V4 and key
// encoding against botocore on a fixed clock, the object key rule, the
// endpoint and addressing choice, the part sizes.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <sstream>

#include "object_key.h"
#include "s3_client.h"
#include "s3_upload.h"
#include "vorlan/testsupport/run_program.h"

namespace {

using namespace vorlan::s3;

// Signs each case here, hands the same inputs to a Python peer as one JSON array on its standard
// input, and compares the answers by index. The keys cover blanks, reserved punctuation, non-ASCII
// names and a trailing slash, and the endpoints cover both plain and TLS.
TEST(S3Signing, OurSignatureIsBotocoresForATableOfKeys) {
  const std::time_t when = 1797496245;  // 2026-12-17T08:30:45Z
  const struct {
    std::string key, method, query, body, uri;
  } cases[] = {
      {"clip.mov", "PUT", "", "hello", "http://127.0.0.1:9000"},
      {"Day 1/take two.mov", "PUT", "", "", "http://127.0.0.1:9000"},
      {"a+b/c~d/e=f&g.mxf", "PUT", "partNumber=3&uploadId=x%2By", std::string(1000, 'z'), "http://localhost:9000"},
      {"caf\xc3\xa9/\xe6\x98\xa0\xe5\x83\x8f.mov", "POST", "uploads=", "", "https://s3.example.test"},
      {"semi;colon,comma'quote\"(paren)*!", "DELETE", "uploadId=abc", "", "127.0.0.1:8443"},
      {"trailing/", "PUT", "", "\x01\x02\xff", ""},
  };
  Poco::JSON::Array requests;
  std::vector<std::pair<SignedRequest, std::string>> ours;
  const SigningKeys keys{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "eu-central-1"};
  for (const auto& c : cases) {
    const S3Endpoint endpoint = s3Endpoint(keys.region, "media-bucket", c.uri);
    S3Call call{c.method, endpoint.objectPath(c.key), c.query, {{"x-amz-acl", "private"}}, c.body};
    // Sixteen characters, the length of a raw MD5 digest. The value need not fit the body, since
    // both sides sign the header as it stands.
    if (c.method == "PUT") call.md5 = "0123456789abcdef";
    const SignedRequest request = signedRequest(endpoint, call, when);
    ours.emplace_back(request, authorization(request, keys));
    Poco::JSON::Object one;
    one.set("method", c.method);
    one.set("url", std::string(endpoint.secure ? "https://" : "http://") + endpoint.hostHeader + request.path +
                       (c.query.empty() ? "" : "?" + c.query));
    Poco::JSON::Object headers;
    // The payload hash is held back so that the peer has to work it out from the body; its own
    // value is compared further down.
    for (const auto& [name, value] : request.headers)
      if (name != "x-amz-content-sha256") headers.set(name, value);
    one.set("headers", headers);
    std::string latin1;  // the body as code points 0-255
    for (const unsigned char b : c.body) {
      if (b < 0x80) {
        latin1 += static_cast<char>(b);
      } else {
        // A JSON string holds text, not raw bytes, so a byte from 0x80 up is written as the
        // two-byte UTF-8 form of its code point: 0xFF becomes C3 BF.
        latin1 += static_cast<char>(0xC0 | (b >> 6));
        latin1 += static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    one.set("body", latin1);
    one.set("region", keys.region);
    one.set("access", keys.accessKeyId);
    one.set("secret", keys.secretKey);
    one.set("date", amzDate(when));
    // Only plain HTTP endpoints ask the peer for a signed body hash; the payload comparison below
    // then checks that signedRequest makes the same choice.
    one.set("signPayload", !endpoint.secure);
    one.set("key", c.key);
    requests.add(one);
  }
  std::ostringstream text;
  requests.stringify(text);
  vorlan::test::RunOptions options;
  options.stdinData = text.str();
  const auto peer = vorlan::test::runProgram("/usr/bin/python3", {SIGV4_PEER}, options);
  ASSERT_EQ(peer.code, 0) << peer.err;
  const auto answers = Poco::JSON::Parser().parse(peer.out).extract<Poco::JSON::Array::Ptr>();
  // Fatal, because the loop below indexes the answers by case number.
  ASSERT_EQ(answers->size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].key);
    const auto answer = answers->getObject(static_cast<unsigned>(i));
    EXPECT_EQ(ours[i].second, answer->getValue<std::string>("authorization"));
    EXPECT_EQ(ours[i].first.headers.at("x-amz-content-sha256"), answer->getValue<std::string>("payload"));
    EXPECT_EQ(uriEncode(cases[i].key, true), answer->getValue<std::string>("encodedKey"));
  }
}

// The root is matched by whole path elements, so /mediax is not below /media although the text
// begins alike. Doubled slashes and "." elements vanish from the key, a backslash stays an
// ordinary character, and an empty root means "/". No key comes out when the path climbs with
// "..", is relative, or names the root itself.
TEST(S3Signing, TheKeyIsTheSourceBelowTheRootByElements) {
  const struct {
    const char* source;
    const char* root;
    std::optional<std::string> key;
  } cases[] = {
      {"/media/sub/clip.mov", "/media", "sub/clip.mov"},
      {"/media/sub/clip.mov", "/media/", "sub/clip.mov"},
      {"/media//sub/./clip.mov", "/media", "sub/clip.mov"},
      {"/data/a.mov", "", "data/a.mov"},
      {"/data/a.mov", "/", "data/a.mov"},
      {"/mediax/clip.mov", "/media", std::nullopt},
      {"/other/clip.mov", "/media", std::nullopt},
      {"/media/../etc/passwd", "/media", std::nullopt},
      {"/media", "/media", std::nullopt},
      {"/media/", "/media", std::nullopt},
      {"", "", std::nullopt},
      {"media/clip.mov", "/media", std::nullopt},
      {"/media/a\\b.mov", "/media", "a\\b.mov"},
  };
  for (const auto& c : cases) EXPECT_EQ(objectKey(c.source, c.root), c.key) << c.source << " " << c.root;
}

// The bucket moves into the host name only when the endpoint has a DNS name and the bucket suits
// one. Addresses, localhost, and buckets with capitals or blanks put it in the path instead.
// Without a scheme the endpoint is HTTPS, and the Host header names the port only when it isn't
// the scheme's default.
TEST(S3Signing, VirtualHostsForNamedEndpointsAndPathsForAddresses) {
  const struct {
    const char* region;
    const char* bucket;
    const char* uri;
    bool secure;
    const char* host;
    uint16_t port;
    const char* hostHeader;
    const char* path;  // of the key "k"
  } cases[] = {
      {"eu-west-1", "media", "", true, "media.s3.eu-west-1.amazonaws.com", 443, "media.s3.eu-west-1.amazonaws.com", "/k"},
      {"us-east-1", "media", "s3.us-east-1.wasabisys.com", true, "media.s3.us-east-1.wasabisys.com", 443,
       "media.s3.us-east-1.wasabisys.com", "/k"},
      {"r", "media", "s3.R.backblazeb2.com:8443", true, "media.s3.r.backblazeb2.com", 8443,
       "media.s3.r.backblazeb2.com:8443", "/k"},
      {"r", "media", "http://127.0.0.1:9000", false, "127.0.0.1", 9000, "127.0.0.1:9000", "/media/k"},
      {"r", "media", "127.0.0.1:9000", true, "127.0.0.1", 9000, "127.0.0.1:9000", "/media/k"},
      {"r", "media", "http://localhost", false, "localhost", 80, "localhost", "/media/k"},
      {"r", "media", "https://[::1]:9000", true, "::1", 9000, "[::1]:9000", "/media/k"},
      {"r", "My.Bucket", "", true, "s3.r.amazonaws.com", 443, "s3.r.amazonaws.com", "/My.Bucket/k"},
      {"r", "b c", "s3.example.test", true, "s3.example.test", 443, "s3.example.test", "/b%20c/k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bucket) + " " + c.uri);
    const S3Endpoint endpoint = s3Endpoint(c.region, c.bucket, c.uri);
    EXPECT_EQ(endpoint.secure, c.secure);
    EXPECT_EQ(endpoint.host, c.host);
    EXPECT_EQ(endpoint.port, c.port);
    EXPECT_EQ(endpoint.hostHeader, c.hostHeader);
    EXPECT_EQ(endpoint.objectPath("k"), c.path);
  }
  // Other schemes, a path after the host, blanks, a missing host, and an empty, zero or over-65535
  // port are all refused by exception.
  for (const char* bad : {"ftp://host", "http://host/path", "host:0", "host:99999", "host:", "ho st", "http://"})
    EXPECT_THROW(s3Endpoint("r", "b", bad), std::invalid_argument) << bad;
}

// 80000 MiB is exactly 10000 parts of 8 MiB, so a single byte more forces the next whole size, 9
// MiB.
TEST(S3Signing, PartsAreWholeMebibytesOfAtLeastEightAndAtMostTenThousand) {
  constexpr uint64_t kMiB = 1 << 20;
  EXPECT_EQ(partSizeFor(16 * kMiB + 1), 8 * kMiB);
  EXPECT_EQ(partSizeFor(80000 * kMiB), 8 * kMiB);
  EXPECT_EQ(partSizeFor(80000 * kMiB + 1), 9 * kMiB);
  // For 5 TiB (5242880 MiB), parts of 524 MiB would number 10006, so at least 525 MiB is needed.
  for (const uint64_t size : {6000000000ull, 5ull << 40}) {
    const uint64_t part = partSizeFor(size);
    EXPECT_EQ(part % kMiB, 0u);
    // Rounds the division up so that a short last part counts too.
    EXPECT_LE((size + part - 1) / part, kMaxParts);
  }
}

}  // namespace
