/*
 * Carries out a check-in as a chain of HTTPS requests: a login, the records for asset, format,
 * file set and file, the upload to the storage, then the closing of the file and the request for
 * keyframes. Later steps need ids or addresses from earlier answers, so the order is fixed, and
 * state travels in the session and file record rather than in globals. API requests go through one
 * JSON helper, storage transfers through sessions of their own. Login failures are printed and
 * returned as a session, whereas failures of later steps are thrown to the caller.
 */
#include "iconik_client.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/URI.h>

#include "iconik_answers.h"
#include "vorlan/common/content_state.h"
#include "vorlan/http/http_request.h"
#include "vorlan/http/request_body.h"
#include "vorlan/http/tls_client.h"

namespace vorlan::iconik {
namespace {

constexpr const char* kPublicApi = "https://app.iconik.io";
// An API call may wait as long for its answer as the transfers do for data:
// one second fails healthy calls to a busy service.
constexpr int kApiTimeoutSeconds = 60;
using Object = Poco::JSON::Object;

std::string compact(const Object& body) {
  std::ostringstream text;
  body.stringify(text);
  return text.str();
}

std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Turns a missing state into a throw, so no step goes on with an unknown size.
ContentState fileStateOf(const std::string& path) {
  const std::optional<ContentState> state = contentStateOf(path);
  if (!state) throw Poco::FileNotFoundException("cannot read the size of " + path);
  return *state;
}

// A source written to after its size was announced would leave iconik a
// file of other bytes, or of another length, than the one it was told of.
void expectUnchanged(const std::string& path, const IconikFileRecord& record) {
  const ContentState now = fileStateOf(path);
  // Both values come from the moment the size was announced. A 10-byte source that has grown to 14
  // differs in size; a rewrite of equal length shows in the modification time.
  if (now.size != record.size || now.modifiedNs != record.modifiedNs)
    throw Poco::IOException("the source " + path + " changed while it was checked in");
}

// The login requests go out without these headers, since app id and token exist only once a login
// has succeeded.
std::map<std::string, std::string> sessionHeaders(const IconikSession& login) {
  return {{"App-ID", login.appId}, {"Auth-Token", login.token}};
}

// One request to the API; its answer's body, or a throw for an error status.
std::string call(const IconikService& service, const std::string& method, const std::string& path,
                 const Object& body, std::map<std::string, std::string> headers, bool needSuccess = true) {
  http::HttpRequestData request;
  request.host = service.host;
  request.port = service.port;
  request.path = path;
  request.method = method;
  request.body = compact(body);
  request.headers = std::move(headers);
  request.timeoutSeconds = kApiTimeoutSeconds;
  const http::HttpResponseData answer = http::sendHttpsRequest(request);
  // With needSuccess false the body is returned whatever the status, which lets the login judge an
  // answer by its members. Otherwise 200 to 299 pass, so 204 is accepted and 404 throws.
  if (needSuccess && (answer.status < 200 || answer.status > 299))
    throw Poco::Net::HTTPException("iconik answered " + std::to_string(answer.status) + " to " + method);
  return answer.body;
}

// Members are written out in the order they are set; a default Poco object would sort them by key.
Object ordered() { return Object(Poco::JSON_PRESERVE_KEY_ORDER); }

std::string assetPath(const std::string& assetId) { return "/API/files/v1/assets/" + assetId; }

std::unique_ptr<Poco::Net::HTTPSClientSession> transferSession(const Poco::URI& uri) {
  auto session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort(),
                                                                  http::tlsClientContext(uri.getHost()));
  Poco::Timespan connect(30, 0), idle(60, 0);
  if (const char* ms = std::getenv("VORLAN_TRANSFER_IDLE_TIMEOUT_MS")) {
    // Timespan counts microseconds and MILLISECONDS is 1000 of them, so a value of 1500 becomes
    // 1,500,000, or 1.5 seconds. The variable replaces the connect limit as well as the idle
    // limit.
    idle = Poco::Timespan(std::strtol(ms, nullptr, 10) * Poco::Timespan::MILLISECONDS);
    connect = idle;
  }
  session->setTimeout(connect, idle, idle);
  session->setKeepAlive(true);
  return session;
}

std::string target(const Poco::URI& uri) {
  const std::string path = uri.getPathAndQuery();
  // A request line needs a target, so an address of a bare host asks for "/".
  return path.empty() ? "/" : path;
}

// The answer's status must be a success; its body is read and dropped. The
// storage answers with a little JSON at most: a body longer than any answer
// of the API fails the step, so that a peer that keeps sending cannot hold
// the tool for ever (the idle limit only ends a peer that goes quiet).
void expectSuccess(Poco::Net::HTTPSClientSession& session, Poco::Net::HTTPResponse& response, const char* what) {
  // The body is read before the status is judged, so an error answer passes through the same
  // length limit as a success.
  http::readAnswerBody(session.receiveResponse(response));
  if (response.getStatus() < 200 || response.getStatus() > 299)
    throw Poco::Net::HTTPException(std::string(what) + " answered " + std::to_string(response.getStatus()));
}

}  // namespace

IconikService iconikService(const std::string& baseUrl) {
  const Poco::URI uri = httpsAddress(baseUrl, "the iconik address");
  // Only host and port are kept, and call() supplies full paths. A base path would be lost
  // silently, so it is refused; a single "/" is allowed.
  if (!uri.getPath().empty() && uri.getPath() != "/") throw Poco::DataFormatException("the iconik address has a path");
  return IconikService{uri.getHost(), uri.getPort()};
}

IconikService iconikServiceFromEnvironment() {
  const char* base = std::getenv("VORLAN_ICONIK_API");
  // A variable that is set but empty counts as unset.
  return iconikService(base && *base ? base : kPublicApi);
}

// Logs in with the password, and in a second step when the answer carries no app_id. Poco and
// standard exceptions from either step, the second one's included, are caught here and become a
// default session, so the caller has to test valid before using it.
IconikSession loginSimple(const IconikService& service, const IconikCredentials& credentials,
                          const std::string& domain) {
  try {
    Object body = ordered();
    body.set("email", credentials.email);
    body.set("password", credentials.password);
    const Object::Ptr answer = answerObject(call(service, "POST", "/API/auth/v1/auth/simple/login/", body, {}, false));
    if (answer->has("app_id"))
      return IconikSession{textMember(*answer, "app_id"), textMember(*answer, "token"), true};
    return loginMultidomain(service, credentials, *answer, domain);
  } catch (const Poco::Exception& error) {
    // This handler must stay ahead of the std::exception one, from which Poco::Exception derives.
    // displayText() includes the message, while what() gives just the exception's class name.
    std::cout << error.displayText() << std::endl;
  } catch (const std::exception& error) {
    std::cout << error.what() << std::endl;
  }
  return IconikSession{};
}

// Trades the temporary token of the first answer for a session in one domain; the password is not
// sent again. An answer without a token throws before any request is made.
IconikSession loginMultidomain(const IconikService& service, const IconikCredentials& credentials,
                               const Object& firstAnswer, const std::string& domain) {
  const std::string temporary = textMember(firstAnswer, "token");
  const std::string domainId = domainIdOf(firstAnswer, domain);
  Object body = ordered();
  body.set("email", credentials.email);
  // When no listed domain matches, this is an empty string and the service's answer decides the
  // outcome.
  body.set("system_domain_id", domainId);
  const Object::Ptr answer = answerObject(
      call(service, "POST", "/API/auth/v1/auth/multidomain/login/", body, {{"Temp-Auth-Token", temporary}}, false));
  if (!answer->has("app_id")) throw Poco::ApplicationException("Login failed");
  return IconikSession{textMember(*answer, "app_id"), textMember(*answer, "token"), true};
}

std::string createIconikAsset(const IconikService& service, const IconikSession& login, const std::string& path) {
  Object body = ordered();
  body.set("title", fileNameOf(path));
  body.set("type", "ASSET");
  // The id becomes part of the request paths of later steps, hence idMember instead of textMember.
  return idMember(*answerObject(call(service, "POST", "/API/assets/v1/assets/?apply_default_acls=true", body,
                                     sessionHeaders(login))),
                  "id");
}

std::string createFormat(const IconikService& service, const IconikSession& login, const std::string& assetId) {
  Object body = ordered();
  Object type = ordered();
  type.set("internet_media_type", "");
  Poco::JSON::Array metadata;
  // The array takes a copy, so type has to be filled before it is added, and the array before it
  // goes into the body.
  metadata.add(type);
  body.set("metadata", metadata);
  body.set("name", "ORIGINAL");
  return idMember(
      *answerObject(call(service, "POST", assetPath(assetId) + "/formats/", body, sessionHeaders(login))), "id");
}

// Gives back two values: the file set's id as the result and, through storageId, the storage the
// service named, which createFile must send back.
std::string createFileSet(const IconikService& service, const IconikSession& login, const std::string& assetId,
                          const std::string& formatId, const std::string& path, std::string& storageId) {
  Object body = ordered();
  body.set("format_id", formatId);
  body.set("name", fileNameOf(path));
  body.set("base_dir", "");
  body.set("component_ids", Poco::JSON::Array());
  const Object::Ptr answer =
      answerObject(call(service, "POST", assetPath(assetId) + "/file_sets/", body, sessionHeaders(login)));
  storageId = idMember(*answer, "storage_id");
  return idMember(*answer, "id");
}

IconikFileRecord createFile(const IconikService& service, const IconikSession& login, const std::string& assetId,
                            const std::string& formatId, const std::string& fileSetId, const std::string& path,
                            const std::string& storageId) {
  Object body = ordered();
  body.set("format_id", formatId);
  body.set("directory_path", "");
  body.set("file_set_id", fileSetId);
  body.set("original_name", fileNameOf(path));
  body.set("type", "FILE");
  // The state is read once and serves both the announced size and the record. Two reads could
  // straddle a write, and the later comparisons would then be against a state iconik was never
  // told of.
  const ContentState source = fileStateOf(path);
  body.set("size", source.size);
  body.set("storage_id", storageId);
  const Object::Ptr answer =
      answerObject(call(service, "POST", assetPath(assetId) + "/files/", body, sessionHeaders(login)));
  IconikFileRecord record;
  // Method and address are taken as plain text here; startResumableUpload checks them before use.
  record.uploadMethod = textMember(*answer, "upload_method");
  record.uploadUrl = textMember(*answer, "upload_url");
  record.id = idMember(*answer, "id");
  record.size = source.size;
  record.modifiedNs = source.modifiedNs;
  return record;
}

// Opens the upload with an empty request to the address in the record and returns the Location
// header, which is where uploadContent sends the bytes.
std::string startResumableUpload(const IconikFileRecord& record) {
  // The method comes from an answer and is written into the request line as it stands, so a blank
  // or line break in it has to be refused first.
  if (!isToken(record.uploadMethod)) throw Poco::DataFormatException("the upload method is no HTTP token");
  const Poco::URI uri = httpsAddress(record.uploadUrl, "the upload address");
  auto session = transferSession(uri);
  Poco::Net::HTTPRequest head(record.uploadMethod, target(uri));
  head.set("x-goog-resumable", "start");
  head.setKeepAlive(true);
  head.setContentLength(0);
  session->sendRequest(head);
  Poco::Net::HTTPResponse response;
  expectSuccess(*session, response, "the upload start");
  if (!response.has("Location")) throw Poco::NotFoundException("the upload start gave no Location");
  const std::string location = response.get("Location");
  // Called for its throw alone: a bad location fails this step, before the source is opened.
  httpsAddress(location, "the upload location");
  return location;
}

void uploadContent(const std::string& path, const std::string& location, const IconikFileRecord& record) {
  const Poco::URI uri = httpsAddress(location, "the upload location");
  auto session = transferSession(uri);
  // First of two checks: a source altered since createFile fails before a byte of it is sent.
  expectUnchanged(path, record);
  // The length comes from the record, not from the file as it is now, so Content-Length equals the
  // size announced to iconik.
  const uint64_t size = record.size;
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Poco::OpenFileException("cannot open " + path);
  Poco::Net::HTTPRequest head("PUT", target(uri));
  head.setKeepAlive(true);
  head.setContentType("application/octet-stream");
  head.setContentLength64(static_cast<Poco::Int64>(size));
  // sendRequest writes the head and returns the stream for the body; the answer can be received
  // only after the body has gone out.
  http::sendRequestBody(*session, session->sendRequest(head), file, size);
  Poco::Net::HTTPResponse response;
  expectSuccess(*session, response, "the upload");
  // A write during the transfer is caught here. The throw keeps the caller from reaching
  // closeFile, so such a file is not marked CLOSED.
  expectUnchanged(path, record);
}

void closeFile(const IconikService& service, const IconikSession& login, const std::string& assetId,
               const IconikFileRecord& record) {
  Object body = ordered();
  body.set("progress_processed", 100);
  body.set("status", "CLOSED");
  // The answer's body is ignored, but an error status still throws through call(). The record's id
  // passed idMember in createFile, so it stays one path element.
  call(service, "PATCH", assetPath(assetId) + "/files/" + record.id + "/", body, sessionHeaders(login));
}

// Asks for keyframes of the uploaded file and returns once the request is accepted; nothing here
// waits for them to be made.
void generateKeyframes(const IconikService& service, const IconikSession& login, const std::string& assetId,
                       const IconikFileRecord& record) {
  Object body = ordered();
  body.set("priority", 5);
  body.set("set_as_custom_keyframe", true);
  body.set("use_storage_transcode_ignore_pattern", true);
  call(service, "POST", assetPath(assetId) + "/files/" + record.id + "/keyframes/", body, sessionHeaders(login));
}

}  // namespace vorlan::iconik
