#pragma once
// One transfer through the Frame.io REST API (version 2): the upload (find
// or take the folder, create the file asset, send its chunks to the upload
// addresses, optionally stack it as the next version of another asset) and
// the download (describe the asset, fetch its original into the target
// folder under a temporary name, renamed when whole). Every address must be
// https; the token goes to the API's host only; an answer other than a
// success to a lookup, a chunk, the version or the media request fails the
// transfer, and so does a file that changes between the asset's creation
// and its last chunk.
// Failures throw std::runtime_error with the text the final line shows.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "frameio_json.h"
#include "vorlan/common/content_state.h"

namespace vorlan::frameio {

struct Address {
  std::string host;
  uint16_t port = 443;
  std::string target;  // path and query
};

// An https address with a host; anything else throws.
Address httpsAddress(const std::string& url);

struct UploadOptions {
  std::string filename, folderAsset, team, projectName, filePath, parentAsset;
};
struct DownloadOptions {
  std::string assetId, targetFolder;
};

class FrameIO {
 public:
  // The API's base URL: VORLAN_FRAMEIO_API, else Frame.io's public one.
  FrameIO(std::string token, const std::string& apiBaseUrl);

  void Upload(const UploadOptions& options);
  // Returns the path written.
  std::string Download(const DownloadOptions& options);

  // The steps, each one request (getAssetId one per path element).
  std::string getTeamId(const std::string& team);
  std::string getProjectId(const std::string& teamId, const std::string& project);
  std::string getAssetId(const std::string& rootAssetId, const std::string& filePath);
  std::string findAssetId(const UploadOptions& options);
  NewAsset createAsset(const UploadOptions& options);
  void upload(const NewAsset& asset, const std::string& filename);
  void addVersion(const std::string& parentAsset, const std::string& newAssetId);

 private:
  struct Answer {
    int status = 0;
    std::string body;
  };
  Answer api(const std::string& method, const std::string& path, const std::string& body = "");
  // The body of a GET of a list, which must succeed.
  std::string listing(const std::string& path);

  std::string token_;
  Address api_;
  // The file's state when its asset was made (createAsset).
  std::optional<ContentState> announced_;
  std::chrono::milliseconds connect_{30000}, idle_{60000};
};

// The MIME type of a file's content, as `file --mime-type -b` names it.
std::string mimeTypeOf(const std::string& path);

// A test seam: VORLAN_TRANSFER_IDLE_TIMEOUT_MS sets the connect and idle
// limits of every request.

}  // namespace vorlan::frameio
