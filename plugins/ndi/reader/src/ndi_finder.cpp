/*
 * Keeps a map from NDI source names to URLs up to date on a background thread. Changing the
 * address set stops that thread, replaces the SDK finder with one made from the new list and
 * starts the thread again. Polls edit a copy of the map and publish it whole, so readers work on
 * snapshots. Where both mutexes are needed, addresses_ is taken before lock_; the polling thread
 * takes lock_ alone, since restart() joins it while addresses_ is held.
 */
#include "ndi_finder.h"

#include <condition_variable>

#include "trv/glue/ref_counted.h"

namespace vorlan::ndireader {

namespace {

// A source last seen at one poll survives four misses in a row and is dropped at the fifth, about
// five seconds later with the default timer.
constexpr uint32_t kPollsKept = 5;

class SecondTimer final : public PollTimer {
 public:
  bool wait() override {
    std::unique_lock<std::mutex> guard(mutex_);
    // The predicate catches a signal sent before the wait began and ignores spurious wake-ups.
    // Running out the second gives false, which means "poll now".
    if (!condition_.wait_for(guard, std::chrono::seconds(1), [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
  }
  void signal() override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      signalled_ = true;
    }
    condition_.notify_all();
  }
  void reset() override {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool signalled_ = false;
};

}  // namespace

std::unique_ptr<PollTimer> makeSecondTimer() { return std::make_unique<SecondTimer>(); }

// The published map starts empty but non-null, so sources() can be used at once; the first poll
// comes one timer wait later.
NDIFinder::NDIFinder(const VorlanNdiApi& api, std::unique_ptr<PollTimer> timer)
    : api_(api), timer_(std::move(timer)), published_(std::make_shared<SourceMap>()) {
  std::lock_guard<std::mutex> guard(addresses_);
  restart();
}

// The thread must be joined before the logger is released and the members go, since a poll uses
// both.
NDIFinder::~NDIFinder() {
  timer_->signal();
  if (thread_.joinable()) thread_.join();
  if (logger_ != nullptr) logger_->release();
}

// Holds lock_ during the call so that setLogger() cannot swap the logger in the middle of it.
// Callers must not hold lock_ themselves.
void NDIFinder::log(int32_t level, const std::string& text, const char* function) {
  std::lock_guard<std::mutex> guard(lock_);
  if (logger_ != nullptr) logger_->log(level, text.c_str(), this, function, 0);
}

std::string NDIFinder::addressList() const {
  std::string list;
  for (const std::string& address : extra_) list += "\n\t" + address;
  return list;
}

void NDIFinder::addIp(const char* address) {
  std::lock_guard<std::mutex> guard(addresses_);
  const std::string text = address != nullptr ? address : "";
  // Null counts as an empty address and duplicates collapse in the set, but the finder is
  // restarted in either case.
  extra_.insert(text);
  log(kLogInfo, "ndi src ip added: " + text + ", current ips list:" + addressList(), "NDIFinder::addIp");
  restart();
}

void NDIFinder::removeIp(const char* address) {
  std::lock_guard<std::mutex> guard(addresses_);
  const std::string text = address != nullptr ? address : "";
  extra_.erase(text);
  log(kLogInfo, "ndi src ip removed: " + text + ", current ips list:" + addressList(), "NDIFinder::removeIp");
  restart();
}

void NDIFinder::setIps(const char* const* addresses, uint32_t count) {
  std::lock_guard<std::mutex> guard(addresses_);
  extra_.clear();
  // A null array leaves the set empty whatever the count says, and null entries are skipped.
  for (uint32_t i = 0; addresses != nullptr && i < count; ++i)
    if (addresses[i] != nullptr) extra_.insert(addresses[i]);
  log(kLogInfo, "ndi src ips updated, current ips list:" + addressList(), "NDIFinder::setIps");
  restart();
}

void NDIFinder::setLogger(TRVLogger* logger) {
  std::lock_guard<std::mutex> guard(lock_);
  // The finder is shared, so the logger set last serves the whole process.
  trv::holdReference(logger_, logger);
}

std::shared_ptr<const SourceMap> NDIFinder::sources() {
  std::lock_guard<std::mutex> guard(lock_);
  return published_;
}

// Called with addresses_ held, never from the finder's own thread.
void NDIFinder::restart() {
  // Without the signal the join below would not return, as the loop ends only when wait() gives
  // true.
  timer_->signal();
  std::string list;
  // An empty address sorts first in the set and adds no comma: "", "a" and "b" give "a,b".
  for (const std::string& address : extra_) list += (list.empty() ? "" : ",") + address;
  if (thread_.joinable()) thread_.join();
  const VorlanNdiFindSettings settings{true, nullptr, list.c_str()};
  void* made = api_.find_create(&settings);
  auto destroy = api_.find_destroy;
  // The old SDK finder is destroyed by this assignment, after the thread that used it has been
  // joined. The deleter tests for null because shared_ptr runs it even when creation returned
  // null.
  sdkFinder_ = std::shared_ptr<void>(made, [destroy](void* finder) {
    if (finder != nullptr) destroy(finder);
  });
  // On the first start no thread has consumed the signal, and a leftover one would end the new
  // thread before its first poll.
  timer_->reset();
  thread_ = std::thread([this] { loop(); });
}

void NDIFinder::loop() {
  while (!timer_->wait()) poll();
}

void NDIFinder::poll() {
  std::set<std::string> seen;
  auto next = std::make_shared<SourceMap>(*sources());
  bool changed = false;
  uint32_t count = 0;
  // A null list is treated as no sources, so the known ones age by one miss.
  const VorlanNdiSource* found = api_.find_get_current_sources(sdkFinder_.get(), &count);
  for (uint32_t i = 0; found != nullptr && i < count; ++i) {
    const std::string name = found[i].name != nullptr ? found[i].name : "";
    const std::string url = found[i].url != nullptr ? found[i].url : "";
    seen.insert(name);
    misses_[name] = kPollsKept;
    auto entry = next->find(name);
    // A known name with a new URL counts as a change; readers compare the URL on their next read
    // and reconnect.
    if (entry == next->end() || entry->second != url) {
      (*next)[name] = url;
      changed = true;
    }
  }
  for (auto entry = next->begin(); entry != next->end();) {
    if (seen.count(entry->first) != 0) {
      ++entry;
      continue;
    }
    uint32_t& left = misses_[entry->first];
    if (left > 0) --left;
    if (left > 0) {
      ++entry;
    } else {
      misses_.erase(entry->first);
      entry = next->erase(entry);
      changed = true;
    }
  }
  if (changed) {
    std::string text = "ndi src list updated:";
    for (const auto& [name, url] : *next) text += "\n name=\"" + name + "\", url=\"" + url + "\"";
    log(kLogInfo, text, "NDIFinder::loop");
  }
  // Taken only now because log() above locks the same mutex.
  std::lock_guard<std::mutex> guard(lock_);
  published_ = std::move(next);
}

}  // namespace vorlan::ndireader
