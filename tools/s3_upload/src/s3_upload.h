#pragma once
// One file into one object. Up to kSinglePutLimit bytes go in one PUT;
// larger files go as a multipart upload: parts of at least kMinPartSize
// (fewer than kMaxParts of them), several in flight on connections of their
// own, each read once into its worker's buffer. Every PUT carries the
// body's Content-MD5 and its answer's ETag is compared with it. A part that
// still fails after its retries aborts the upload.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "s3_client.h"

namespace vorlan::s3 {

inline constexpr uint64_t kSinglePutLimit = 16ull << 20;
inline constexpr uint64_t kMinPartSize = 8ull << 20;
inline constexpr uint64_t kMaxParts = 10000;
inline constexpr int kAttempts = 3;
inline constexpr int kPartsInFlight = 4;

struct UploadResult {
  bool ok = false;
  std::string etag;   // as the service returned it (quoted)
  std::string error;  // when not ok
};

// The part size of a multipart upload of `size` bytes: a whole number of
// MiB, at least kMinPartSize, so that at most kMaxParts parts cover it.
uint64_t partSizeFor(uint64_t size);

// Makes the connections of one upload (one for every part in flight).
using ClientMaker = std::function<std::unique_ptr<S3Client>()>;

UploadResult uploadFile(const std::string& path, const std::string& key, const ClientMaker& makeClient);

}  // namespace vorlan::s3
