#pragma once
// One CheckInAAF call to the Interplay Assets web service.
#include <chrono>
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
};

// True when the service took the clip: the answer is no fault and lists no
// errors. The AAF must read whole. An https peer is verified against the
// system's authorities and those of SSL_CERT_FILE. The answer's first 64 KiB,
// as it came over the connection, go to the response log, a failure's report
// to the error log, each written whole under a temporary name first.
bool checkInAAF(const CheckInRequest& request, const CheckInLimits& limits);

}  // namespace vorlan::interplay
