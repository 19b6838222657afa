#pragma once
// The iconik REST client of the check-in tool: a login in one or two steps,
// the asset with its "ORIGINAL" format, a file set and a file record, the
// resumable upload to the storage address iconik hands out (start, then one
// PUT of the whole file streamed from disk), closing the file and asking
// for keyframes. Every operation but loginSimple throws on failure: a
// network or TLS error, an answer that is no JSON object or lacks a member
// it reads, an error status, or a value that is unfit for its use.
#include <cstdint>
#include <string>

#include <Poco/JSON/Object.h>

namespace vorlan::iconik {

// The API's address: scheme https, a host and a port, no path.
struct IconikService {
  std::string host;
  uint16_t port = 443;
};

// VORLAN_ICONIK_API when set, else the public API; an address that is not
// https (or has a path) throws.
IconikService iconikServiceFromEnvironment();
IconikService iconikService(const std::string& baseUrl);

struct IconikCredentials {
  std::string email;
  std::string password;
};

struct IconikSession {
  std::string appId;
  std::string token;
  bool valid = false;
};

struct IconikFileRecord {
  std::string uploadMethod;
  std::string uploadUrl;
  std::string id;
  // The source as it was announced: its size and modification time (ns).
  uint64_t size = 0;
  int64_t modifiedNs = 0;
};

// Never throws: a failure of either step prints one line on standard
// output (the error's description, never a secret) and returns valid false.
IconikSession loginSimple(const IconikService& service, const IconikCredentials& credentials,
                          const std::string& domain);
IconikSession loginMultidomain(const IconikService& service, const IconikCredentials& credentials,
                               const Poco::JSON::Object& firstAnswer, const std::string& domain);

std::string createIconikAsset(const IconikService& service, const IconikSession& login, const std::string& path);
std::string createFormat(const IconikService& service, const IconikSession& login, const std::string& assetId);
std::string createFileSet(const IconikService& service, const IconikSession& login, const std::string& assetId,
                          const std::string& formatId, const std::string& path, std::string& storageId);
IconikFileRecord createFile(const IconikService& service, const IconikSession& login, const std::string& assetId,
                            const std::string& formatId, const std::string& fileSetId, const std::string& path,
                            const std::string& storageId);
std::string startResumableUpload(const IconikFileRecord& record);
// Sends the source's bytes as createFile announced them; a source whose size
// or modification time is no longer the announced one fails the step.
void uploadContent(const std::string& path, const std::string& location, const IconikFileRecord& record);
void closeFile(const IconikService& service, const IconikSession& login, const std::string& assetId,
               const IconikFileRecord& record);
void generateKeyframes(const IconikService& service, const IconikSession& login, const std::string& assetId,
                       const IconikFileRecord& record);

// A test seam for the time-outs of the two transfer requests (connect 30 s,
// each send and receive 60 s): VORLAN_TRANSFER_IDLE_TIMEOUT_MS.

}  // namespace vorlan::iconik
