#pragma once
// The QC scan tool's side of the Tamrel QC server's REST API: over plain HTTP
// with Basic authentication it creates a QC job for one file from a
// template, resumes it, and polls the status of the job's file until its
// analysis is complete. Every answer the client cannot use raises
// std::exception (the tool ends with 4).
#include <Poco/JSON/Object.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "vorlan/http/http_request.h"

namespace vorlan::qc {

struct TamrelFileEntry {
  std::string path;
  std::string fullPath;
  std::string reportStructure;
  std::string startTimecode;
  std::string endTimecode;
};

struct EventTotals {
  int32_t logging = 0;
  int32_t warning = 0;
  int32_t critical = 0;
};

// The time between the end of one status request and the start of the next.
inline constexpr std::chrono::milliseconds kPollPeriod{2000};

// Standard Base64 of user ":" password on one line; empty when either is.
std::string basicCredentials(const std::string& user, const std::string& password);

// The job id of a creation answer body that is not empty: the member "id" of
// a JSON object, read as a decimal integer the way std::stoi reads it.
int32_t jobIdFromAnswer(const std::string& body);

// Reads a status answer of 200 into the totals; true when the job's file is
// analysed (progress 100 and status "analyzed").
bool analysedFromAnswer(const std::string& body, EventTotals& totals);

// The sum of the totals that a level counts: 0 all three, 1 warning and
// critical, 2 critical, any other none.
int64_t countedEvents(const EventTotals& totals, int32_t level);

class TamrelClient {
 public:
  using Sender = std::function<http::HttpResponseData(const http::HttpRequestData&)>;
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  TamrelClient(std::string host, uint16_t port);

  void setUser(const std::string& user);
  void setPassword(const std::string& password);
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  const std::string& credentials() const { return credentials_; }

  // How requests go out and how the poll waits (tests replace them).
  void setSender(Sender sender) { send_ = std::move(sender); }
  void setSleeper(Sleeper sleeper) { sleep_ = std::move(sleeper); }

  Poco::JSON::Object buildJobJson(const std::string& sourcePath, const TamrelFileEntry& entry,
                                  int32_t templateId) const;
  // The new job's id; 0 when the server made none (an empty body, or an
  // answer other than 2xx). Names that are no UTF-8 go out as Latin-1.
  int32_t createJob(const std::string& sourcePath, const TamrelFileEntry& entry, int32_t templateId) const;
  bool resumeJob(int32_t jobId) const;
  // True when the analysis of the job's file is complete; the totals read
  // from the answer are added to `totals`.
  bool jobStatus(int32_t jobId, EventTotals& totals) const;
  // Polls until the analysis is complete; true when it passes at the level.
  bool waitForJob(int32_t jobId, int32_t level) const;

 private:
  void updateCredentials();
  http::HttpResponseData request(const std::string& method, const std::string& pathAndQuery,
                                 const std::string& body) const;

  uint16_t port_;
  std::string host_;
  std::string user_;
  std::string password_;
  std::string credentials_;
  Sender send_;
  Sleeper sleep_;
};

}  // namespace vorlan::qc
