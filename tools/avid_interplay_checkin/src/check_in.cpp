#include "check_in.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "soapAssetsPortBindingProxy.h"
#include "vorlan/common/durable_file.h"
#include "vorlan/common/log_text.h"

namespace vorlan::interplay {
namespace {

constexpr size_t kLoggedAnswer = 65536;

// What came back over the connection: its first 64 KiB, whatever the
// pieces it arrived in.
struct Received {
  size_t (*recv)(struct soap*, char*, size_t) = nullptr;
  std::string answer;
};

size_t recordingRecv(struct soap* soap, char* buffer, size_t length) {
  auto* received = static_cast<Received*>(soap->user);
  const size_t n = received->recv(soap, buffer, length);
  if (n > 0 && received->answer.size() < kLoggedAnswer)
    received->answer.append(buffer, std::min(n, kLoggedAnswer - received->answer.size()));
  return n;
}

// Where the head that starts at `from` ends: just past its empty line (CR LF
// or a bare LF), or npos while the head is incomplete.
size_t headEnd(const std::string& answer, size_t from) {
  for (size_t lineEnd = answer.find('\n', from); lineEnd != std::string::npos;
       lineEnd = answer.find('\n', lineEnd + 1)) {
    size_t next = lineEnd + 1;
    if (next < answer.size() && answer[next] == '\r') ++next;
    if (next < answer.size() && answer[next] == '\n') return next + 1;
  }
  return std::string::npos;
}

// The status of the final answer and whether a body follows its head; 0
// when no whole head came. Interim answers (1xx, "100 Continue" among them)
// that a server may send first are passed over, as the runtime passes them.
struct FinalAnswer {
  int status = 0;
  bool body = false;
};

FinalAnswer finalAnswer(const std::string& answer) {
  for (size_t at = 0; answer.compare(at, 5, "HTTP/") == 0;) {
    const size_t space = answer.find(' ', at);
    const size_t end = headEnd(answer, at);
    if (space == std::string::npos || end == std::string::npos) return {};
    const int status = std::atoi(answer.c_str() + space + 1);
    if (status < 100 || status > 199) return {status, end < answer.size()};
    at = end;
  }
  return {};
}

// A log file put in place whole, so that runs side by side never mix theirs;
// one that could not be written whole (a full disk) is not put in place.
void writeWhole(const std::string& name, const std::string& text) {
  vorlan::replaceFileDurably("." + name + "." + std::to_string(getpid()), name, text);
}

// The whole AAF, or false: a missing or unreadable file, a folder, a file
// longer than one message can carry, or a read that stops short of the
// length.
bool readWhole(const std::string& path, std::vector<unsigned char>& bytes) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || size > std::numeric_limits<int>::max()) return false;
  in.seekg(0);
  bytes.resize(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  return in.gcount() == size;
}

std::string faultReport(struct soap* soap) {
  std::ostringstream report;
  soap_stream_fault(soap, report);
  return report.str();
}

// An http or https address with a host: anything else would have the SOAP
// runtime write the request elsewhere (standard output for an empty one).
// Nor may it hold a control character or a space: the runtime copies the
// address into the request line and the Host field as it is, so a line
// break would end them and start header lines of the address's own.
bool hasHost(const std::string& url) {
  if (vorlan::hasControlCharacters(url) || url.find(' ') != std::string::npos) return false;
  for (const char* scheme : {"http://", "https://"}) {
    const std::string prefix = scheme;
    if (url.compare(0, prefix.size(), prefix) == 0)
      return url.size() > prefix.size() && url[prefix.size()] != '/' && url[prefix.size()] != ':';
  }
  return false;
}

// The answer to CheckInAAF, as the proxy's own receive reads it, and
// whether its body held the CheckInAAFResponse element: the runtime takes
// an empty body for an answer whose optional members are all absent, yet
// only a service that answered the call has taken the clip.
int receiveAnswer(struct soap* soap, ns3__CheckInAAFResponseType& response, bool& answered) {
  answered = false;
  response.soap_default(soap);
  if (soap_begin_recv(soap) || soap_envelope_begin_in(soap) || soap_recv_header(soap) || soap_body_begin_in(soap))
    return soap_closesock(soap);
  answered = response.soap_get(soap, "ns3:CheckInAAFResponse", nullptr) != nullptr;
  if (soap->error) return soap_recv_fault(soap, 0);
  if (soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap)) return soap_closesock(soap);
  return soap_closesock(soap);
}

}  // namespace

bool checkInAAF(const CheckInRequest& request, const CheckInLimits& limits) {
  std::this_thread::sleep_for(limits.wait);
  std::vector<unsigned char> aaf;
  if (!readWhole(request.aafPath, aaf)) return false;

  if (!hasHost(request.url)) {
    writeWhole(request.errorLog,
               "no service host, or a control character or space, in the address \"" + request.url + "\"\n");
    return false;
  }

  AssetsPortBindingProxy proxy(SOAP_C_UTFSTRING);
  struct soap* soap = proxy.soap;
  soap->connect_timeout = static_cast<int>(limits.connect.count());
  soap->send_timeout = soap->recv_timeout = static_cast<int>(limits.transfer.count());
  soap->recv_maxlength = limits.answerBytes;
  if (request.url.rfind("https:", 0) == 0) {
    soap_ssl_init();
    const char* authorities = std::getenv("SSL_CERT_FILE");
    if (soap_ssl_client_context(soap, SOAP_SSL_DEFAULT, nullptr, nullptr,
                                authorities && *authorities ? authorities : nullptr, "/etc/ssl/certs", nullptr)) {
      writeWhole(request.errorLog, faultReport(soap));
      return false;
    }
  }
  Received received;
  received.recv = soap->frecv;
  soap->user = &received;
  soap->frecv = recordingRecv;

  ns3__UserCredentialsType credentials;
  credentials.Username = request.username;
  credentials.Password = request.password;
  proxy.soap_header(&credentials);
  ns3__CheckInAAFType checkIn;
  checkIn.InterplayURI = request.interplayUri;
  checkIn.AAF.__ptr = aaf.data();
  checkIn.AAF.__size = static_cast<int>(aaf.size());
  ns3__CheckInAAFResponseType response;
  bool answered = false;
  int result = proxy.send_CheckInAAF(request.url.c_str(), "", &checkIn);
  if (result == SOAP_OK) result = receiveAnswer(soap, response, answered);

  // The answers the runtime reads: a 200, and a 201 to 299, 400 or 500 with a body.
  const FinalAnswer answer = finalAnswer(received.answer);
  const bool bodyAnswer = answer.status == 200 ||
                          (answer.body && ((answer.status > 200 && answer.status <= 299) || answer.status == 400 ||
                                           answer.status == 500));
  if (bodyAnswer) writeWhole(request.responseLog, received.answer);
  if (result != SOAP_OK) {
    writeWhole(request.errorLog, faultReport(soap));
    return false;
  }
  // The runtime reads a 400 or 500 answer's body for a fault; one that
  // holds a CheckInAAFResponse instead is still the service saying no.
  if (soap->status < 200 || soap->status > 299) {
    writeWhole(request.errorLog, "the service answered with HTTP status " + std::to_string(soap->status) + "\n");
    return false;
  }
  if (!answered) {
    writeWhole(request.errorLog, "the answer holds no CheckInAAFResponse\n");
    return false;
  }
  // A response that lists errors is a refused check-in.
  if (response.Errors && !response.Errors->Error.empty()) {
    std::string report = "the service listed errors:\n";
    for (const auto* error : response.Errors->Error)
      if (error) report += (error->Code ? *error->Code : "") + " " + (error->Message ? *error->Message : "") + "\n";
    writeWhole(request.errorLog, report);
    return false;
  }
  return true;
}

}  // namespace vorlan::interplay
