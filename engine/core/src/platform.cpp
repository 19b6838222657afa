#include "vorlan/core/platform.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "vorlan/common/text_encoding.h"

namespace vorlan::core {

struct Lock {
  std::recursive_mutex mutex;
};

struct Event {
  std::mutex mutex;
  std::condition_variable changed;
  bool signaled = false;
};

Lock* createLock() { return new (std::nothrow) Lock; }

void destroyLock(Lock* lock) { delete lock; }

void enterLock(Lock* lock) { lock->mutex.lock(); }

void leaveLock(Lock* lock) { lock->mutex.unlock(); }

Event* createEvent() { return new (std::nothrow) Event; }

bool closeEvent(Event* event) {
  if (!event) return false;
  delete event;
  return true;
}

bool setEvent(Event* event) {
  if (!event) return false;
  {
    std::lock_guard guard(event->mutex);
    event->signaled = true;
  }
  // One waiter takes the signal; the others see it cleared and wait on.
  event->changed.notify_all();
  return true;
}

bool resetEvent(Event* event) {
  if (!event) return false;
  std::lock_guard guard(event->mutex);
  event->signaled = false;
  return true;
}

uint32_t waitEvent(Event* event, uint32_t milliseconds) {
  if (!event) return kWaitFailed;
  std::unique_lock lock(event->mutex);
  const auto isSignaled = [event] { return event->signaled; };
  if (milliseconds == kWaitForever) event->changed.wait(lock, isSignaled);
  else if (!event->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), isSignaled))
    return kWaitTimeout;
  event->signaled = false;
  return kWaitSignaled;
}

void sleepMs(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

bool renameReplacing(const wchar_t* oldPath, const wchar_t* newPath) {
  if (!oldPath || !newPath) return false;
  return std::rename(pathToUtf8(oldPath).c_str(), pathToUtf8(newPath).c_str()) == 0;
}

bool deleteFile(const wchar_t* path) {
  if (!path) return false;
  return ::unlink(pathToUtf8(path).c_str()) == 0;
}

void limitHeapArenas() {
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 2);
}

}  // namespace vorlan::core
