#include "frameio_client.h"

#include <fcntl.h>
#include <magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/HTTPStream.h>
#include <Poco/Net/NetException.h>
#include <Poco/URI.h>

#include "download_name.h"
#include "vorlan/common/content_state.h"
#include "vorlan/common/file_name_limit.h"
#include "vorlan/common/log_text.h"
#include "vorlan/common/part_watch.h"
#include "vorlan/dash_options/timestamped_log.h"
#include "vorlan/http/chunked_body.h"
#include "vorlan/http/http_request.h"
#include "vorlan/http/request_body.h"
#include "vorlan/http/tls_client.h"

namespace vorlan::frameio {
namespace {

namespace fs = std::filesystem;
using vorlan::dash::logLine;
// Frame.io's upload addresses are the parts of one S3 multipart upload.
constexpr size_t kMaxUploadUrls = 10000;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// An id that goes into a request path must stay one path element.
const std::string& checkedId(const std::string& id, const char* what) {
  const bool unfit = id == "." || id == ".." || std::any_of(id.begin(), id.end(), [](unsigned char c) {
                       return c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '?' || c == '#' || c == '%';
                     });
  if (unfit) fail(std::string("unusable ") + what + " id");
  return id;
}

std::unique_ptr<Poco::Net::HTTPSClientSession> sessionTo(const Address& address, std::chrono::milliseconds connect,
                                                          std::chrono::milliseconds idle) {
  auto session = std::make_unique<Poco::Net::HTTPSClientSession>(address.host, address.port,
                                                                  vorlan::http::tlsClientContext(address.host));
  session->setTimeout(Poco::Timespan(connect.count() * 1000), Poco::Timespan(idle.count() * 1000),
                      Poco::Timespan(idle.count() * 1000));
  return session;
}

uint64_t fileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) fail("open " + path + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) fail("open " + path + ": not a regular file");
  return static_cast<uint64_t>(info.st_size);
}

// The rest of the answer into the file; the file must get every byte the
// answer announced (when it announced a length).
void copyAnswer(std::istream& in, int64_t announced, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail("open " + path + ": " + std::strerror(errno));
  std::vector<char> block(1 << 20);
  int64_t total = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = in.gcount();
    out.write(block.data(), got);
    total += got;
  }
  if (in.bad()) fail("the media answer broke off");
  out.close();
  if (!out) fail("write " + path + " failed");
  if (announced >= 0 && total != announced)
    fail("the media answer broke off after " + std::to_string(total) + " of " + std::to_string(announced) + " bytes");
}

// The same for an answer in chunks, read from the connection's bytes: the
// library's chunked stream ends quietly where the bytes stop, and an answer
// cut before its last chunk would land as a whole file.
void copyChunkedAnswer(Poco::Net::HTTPSession& session, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail("open " + path + ": " + std::strerror(errno));
  Poco::Net::HTTPInputStream raw(session);
  try {
    vorlan::http::streamChunkedBody(raw, UINT64_MAX, [&out](const char* data, size_t n) {
      out.write(data, static_cast<std::streamsize>(n));
    });
  } catch (const Poco::Net::MessageException& error) {
    fail("the media answer broke off: " + error.message());
  }
  out.close();
  if (!out) fail("write " + path + " failed");
}

std::string temporaryNameIn(const std::string& finalPath) {
  std::random_device seed;
  const fs::path target(finalPath);
  // A long name is cut so that the hidden one still fits beside it.
  return (target.parent_path() / nameAround(".", target.filename().string(), ".part-" + std::to_string(seed())))
      .string();
}

}  // namespace

Address httpsAddress(const std::string& url) {
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; }))
    fail("the address holds a control character or blank");
  Poco::URI uri;
  try {
    uri = Poco::URI(url);
  } catch (const Poco::Exception& error) {
    fail("bad address: " + error.message());
  }
  if (uri.getScheme() != "https" || uri.getHost().empty()) fail("not an https address");
  const std::string target = uri.getPathAndQuery();
  return Address{uri.getHost(), uri.getPort(), target.empty() ? "/" : target};
}

std::string mimeTypeOf(const std::string& path) {
  const magic_t cookie = magic_open(MAGIC_MIME_TYPE);
  if (!cookie) fail("cannot detect MIME types");
  std::string type = "application/octet-stream";
  if (magic_load(cookie, nullptr) == 0) {
    if (const char* found = magic_file(cookie, path.c_str())) type = found;
  }
  magic_close(cookie);
  return type;
}

FrameIO::FrameIO(std::string token, const std::string& apiBaseUrl) : token_(std::move(token)) {
  // The token goes into a header line of its own: a line break in it would
  // add headers of the sender's choosing to every request.
  if (vorlan::hasControlCharacters(token_)) fail("the token holds a control character");
  api_ = httpsAddress(apiBaseUrl);
  if (api_.target != "/") fail("the API address has a path");
  if (const char* ms = std::getenv("VORLAN_TRANSFER_IDLE_TIMEOUT_MS")) {
    idle_ = connect_ = std::chrono::milliseconds(std::strtol(ms, nullptr, 10));
  }
}

FrameIO::Answer FrameIO::api(const std::string& method, const std::string& path, const std::string& body) {
  auto session = sessionTo(api_, connect_, idle_);
  Poco::Net::HTTPRequest head(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
  head.set("Authorization", "Bearer " + token_);
  if (!body.empty()) head.setContentType("application/json; charset=utf-8");
  head.setContentLength64(static_cast<Poco::Int64>(body.size()));
  vorlan::http::sendRequestBody(*session, session->sendRequest(head), body);
  Poco::Net::HTTPResponse response;
  std::istream& in = session->receiveResponse(response);
  return Answer{static_cast<int>(response.getStatus()), vorlan::http::readAnswerBody(in)};
}

std::string FrameIO::listing(const std::string& path) {
  // A refused lookup is no empty list: taken as one, the walk would go on
  // into another folder than the one asked for.
  Answer answer = api("GET", path);
  if (!isSuccess(answer.status)) fail("the lookup " + path + " was refused: status " + std::to_string(answer.status));
  return std::move(answer.body);
}

std::string FrameIO::getTeamId(const std::string& team) {
  for (const NamedEntry& entry : decodeEntries(listing("/v2/teams")))
    if (entry.name == team) return entry.id;
  return "";
}

std::string FrameIO::getProjectId(const std::string& teamId, const std::string& project) {
  for (const NamedEntry& entry :
       decodeEntries(listing("/v2/teams/" + checkedId(teamId, "team") + "/projects")))
    if (entry.name == project) return entry.rootAssetId;
  return "";
}

std::string FrameIO::getAssetId(const std::string& rootAssetId, const std::string& filePath) {
  std::string path = filePath;
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string current = rootAssetId;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty()) continue;
    std::string found;
    for (const NamedEntry& child :
         decodeEntries(listing("/v2/assets/" + checkedId(current, "asset") + "/children")))
      if (child.name == element) found = child.id;
    if (found.empty()) {
      if (current == rootAssetId) return current;
      fail("asser not found");
    }
    current = found;
  }
  return current;
}

std::string FrameIO::findAssetId(const UploadOptions& options) {
  const std::string teamId = getTeamId(options.team);
  const std::string rootId = getProjectId(teamId, options.projectName);
  return getAssetId(rootId, options.filePath);
}

NewAsset FrameIO::createAsset(const UploadOptions& options) {
  const std::string type = mimeTypeOf(options.filename);
  fileSize(options.filename);  // fails with the reason when it is no regular file
  // The asset is made for the file as it is now; the upload sends exactly
  // that file or fails.
  announced_ = contentStateOf(options.filename);
  if (!announced_) fail("open " + options.filename + ": its size cannot be taken");
  const uint64_t size = announced_->size;
  std::string name = options.filename;
  std::replace(name.begin(), name.end(), '\\', '/');
  name = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
  const std::string folder = options.folderAsset.empty() ? findAssetId(options) : options.folderAsset;
  const std::string body = indentedObject({{"name", name},
                                           {"type", std::string("file")},
                                           {"filetype", type},
                                           {"filesize", static_cast<int64_t>(size)},
                                           {"is_realtime_upload", false}});
  const Answer answer = api("POST", "/v2/assets/" + checkedId(folder, "folder") + "/children", body);
  if (!isSuccess(answer.status)) fail("the asset was not created: status " + std::to_string(answer.status));
  return decodeNewAsset(answer.body);
}

void FrameIO::upload(const NewAsset& asset, const std::string& filename) {
  const std::string type = mimeTypeOf(filename);
  fileSize(filename);
  // The state the asset was made for (this one when none was made here):
  // a file written to after it, before a chunk or between two, would land
  // as another file than the one announced, or as a mix of two.
  const std::optional<ContentState> expected = announced_ ? announced_ : contentStateOf(filename);
  const auto checkUnchanged = [&] {
    if (!expected || contentStateOf(filename) != expected) fail(filename + " changed while it was sent");
  };
  checkUnchanged();
  const uint64_t size = expected->size;
  std::ifstream file(filename, std::ios::binary);
  if (!file) fail("open " + filename + ": " + std::strerror(errno));
  checkUnchanged();
  if (asset.uploadUrls.empty()) fail("no upload urls");
  if (asset.uploadUrls.size() > kMaxUploadUrls) fail("too many upload urls");
  const auto chunkSize = static_cast<uint64_t>(
      std::ceil(static_cast<double>(size) / static_cast<double>(asset.uploadUrls.size())));
  std::cout << "chunkSize " << chunkSize << std::endl;
  uint64_t remaining = size;
  for (const std::string& url : asset.uploadUrls) {
    const uint64_t length = std::min(chunkSize, remaining);
    Address address;
    try {
      address = httpsAddress(url);
    } catch (const std::exception& error) {
      std::cout << "failed to create request: " << error.what() << std::endl;
      throw;
    }
    logLine(std::to_string(chunkSize) + " " + std::to_string(remaining) + " " + std::to_string(length));
    try {
      auto session = sessionTo(address, connect_, idle_);
      Poco::Net::HTTPRequest head("PUT", address.target, Poco::Net::HTTPMessage::HTTP_1_1);
      head.setContentType(type);
      head.set("x-amz-acl", "private");
      head.setContentLength64(static_cast<Poco::Int64>(length));
      vorlan::http::sendRequestBody(*session, session->sendRequest(head), file, length);
      Poco::Net::HTTPResponse response;
      // Read and dropped, but bounded: storage that keeps sending must not
      // hold the upload for ever.
      vorlan::http::readAnswerBody(session->receiveResponse(response));
      if (!isSuccess(response.getStatus())) fail("the chunk was refused: status " + std::to_string(response.getStatus()));
    } catch (const Poco::Exception& error) {
      std::cout << "failed to send request: " << error.displayText() << std::endl;
      fail(error.displayText());
    } catch (const std::exception& error) {
      std::cout << "failed to send request: " << error.what() << std::endl;
      throw;
    }
    remaining -= length;
    checkUnchanged();
  }
}

void FrameIO::addVersion(const std::string& parentAsset, const std::string& newAssetId) {
  const Answer answer = api("POST", "/v2/assets/" + checkedId(parentAsset, "parent") + "/version",
                            indentedObject({{"next_asset_id", newAssetId}}));
  if (!isSuccess(answer.status)) fail("the version was not added: status " + std::to_string(answer.status));
}

void FrameIO::Upload(const UploadOptions& options) {
  const NewAsset asset = createAsset(options);
  upload(asset, options.filename);
  if (!options.parentAsset.empty()) addVersion(options.parentAsset, asset.id);
}

std::string FrameIO::Download(const DownloadOptions& options) {
  Answer description;
  try {
    description = api("GET", "/v2/assets/" + checkedId(options.assetId, "asset"));
  } catch (const Poco::Exception& error) {
    std::cout << "can not process request " << error.displayText() << std::endl;
    fail(error.displayText());
  }
  AssetDescription asset;
  try {
    if (!isSuccess(description.status)) fail("status " + std::to_string(description.status));
    asset = decodeAsset(description.body);
  } catch (const std::exception& error) {
    logLine(std::string("can ot read the asset ") + error.what());
    throw;
  }
  const auto name = downloadName(asset.name);
  if (!name) fail("the asset's name names no file");
  Address media;
  try {
    media = httpsAddress(asset.original);
  } catch (const std::exception& error) {
    std::cout << "can not create download request " << error.what() << std::endl;
    throw;
  }
  const std::string target = targetPath(options.targetFolder, *name);
  try {
    fs::create_directories(fs::path(target).parent_path().empty() ? fs::path(".") : fs::path(target).parent_path());
  } catch (const fs::filesystem_error& error) {
    std::cout << "can not create download request " << error.what() << std::endl;
    fail(error.what());
  }
  const std::string temporary = temporaryNameIn(target);
  // Should the tool be killed before the file is in place or removed (a
  // stopped job's SIGKILL), the reaper removes the hidden part.
  const PartWatch watch(temporary);
  try {
    auto session = sessionTo(media, connect_, idle_);
    Poco::Net::HTTPRequest head("GET", media.target, Poco::Net::HTTPMessage::HTTP_1_1);
    // The token is for the API: storage hosts never see it.
    if (media.host == api_.host && media.port == api_.port) head.set("Authorization", "Bearer " + token_);
    session->sendRequest(head);
    Poco::Net::HTTPResponse response;
    std::istream& in = session->receiveResponse(response);
    if (!isSuccess(response.getStatus())) fail("the media answer is status " + std::to_string(response.getStatus()));
    if (response.getChunkedTransferEncoding())
      copyChunkedAnswer(*session, temporary);
    else
      copyAnswer(in, response.hasContentLength() ? response.getContentLength64() : -1, temporary);
    fs::rename(temporary, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    try {
      throw;
    } catch (const Poco::Exception& error) {
      fail(error.displayText());
    }
  }
  return target;
}

}  // namespace vorlan::frameio
