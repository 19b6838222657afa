#pragma once
// One CheckInAAF call to the Interplay Assets web service.
#include <chrono>
#include <cstdint>
#include <string>

namespace vorlan::interplay {

struct CheckInRequest {
  std::string aafPath;
  std::string username;
  std::string password;
  std::string url;           // the service's SOAP endpoint, http or https
  std::string interplayUri;  // where the clip goes in Interplay
  std::string errorLog = "avidInterplayCheckin.log";
  std::string responseLog = "avidInterplayCheckinResponse.log";
};

struct CheckInLimits {
  std::chrono::milliseconds wait{10000};  // before the call
  std::chrono::seconds connect{30};
  std::chrono::seconds transfer{120};     // each send and receive
  // The longest answer read: an answer is a short list of errors and a URI,
  // so a peer that sends more is refused rather than held in memory.
  uint64_t answerBytes = 16 << 20;
};

// True when the service took the clip: the answer is no fault, holds the
// CheckInAAFResponse and lists no errors. The AAF must read whole and fit
// one message (at most INT_MAX bytes, the longest the SOAP runtime
// carries). An https peer is verified against the system's authorities and
// those of SSL_CERT_FILE. The answer's first 64 KiB, as it came over the
// connection, go to the response log, a failure's report to the error log,
// each written whole under a temporary name first.
bool checkInAAF(const CheckInRequest& request, const CheckInLimits& limits);

}  // namespace vorlan::interplay
