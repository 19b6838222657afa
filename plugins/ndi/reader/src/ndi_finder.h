#pragma once
// The library's NDI source finder: a thread polls the layer's finder once a
// second and publishes a map from source name to URL, which every NDI
// reader of the process looks its source up in.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ndi_layer.h"
#include "trv/logger.h"
#include "trv/threads.h"

namespace vorlan::ndireader {

using SourceMap = std::map<std::string, std::string>;

// The finder thread's wait between polls and the event that ends it. The
// default waits 1 s on an auto-reset event; tests step polls one by one.
class PollTimer {
 public:
  virtual ~PollTimer() = default;
  // Waits for the next poll; true when stop was signalled (and is now clear).
  virtual bool wait() = 0;
  virtual void signal() = 0;
  virtual void reset() = 0;
};

std::unique_ptr<PollTimer> makeSecondTimer();

class NDIFinder final : public TRVNDIFinder {
 public:
  NDIFinder(const VorlanNdiApi& api, std::unique_ptr<PollTimer> timer);
  ~NDIFinder();
  NDIFinder(const NDIFinder&) = delete;
  NDIFinder& operator=(const NDIFinder&) = delete;

  void addIp(const char* address) override;
  void removeIp(const char* address) override;
  void setIps(const char* const* addresses, uint32_t count) override;

  void setLogger(TRVLogger* logger);
  // The latest published map; it stays valid while the caller holds it.
  std::shared_ptr<const SourceMap> sources();

 private:
  void restart();
  void loop();
  void poll();
  std::string addressList() const;
  void log(int32_t level, const std::string& text, const char* function);

  const VorlanNdiApi& api_;
  std::mutex lock_;      // the published map and the logger
  std::mutex addresses_;  // the address set, the SDK finder and the thread, one caller at a time
  std::thread thread_;
  std::unique_ptr<PollTimer> timer_;
  std::set<std::string> extra_;
  std::shared_ptr<void> sdkFinder_;
  std::shared_ptr<const SourceMap> published_;
  std::map<std::string, uint32_t> misses_;
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::ndireader
