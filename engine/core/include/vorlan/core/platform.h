#pragma once
// The engine's thin platform layer: re-entrant locks, auto-reset events with
// timed waits, sleeping and two file operations. Handles are opaque.
#include <cstdint>

namespace vorlan::core {

struct Lock;
struct Event;

// Results of waitEvent.
inline constexpr uint32_t kWaitSignaled = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
// A wait without time-out.
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// A re-entrant lock: the owning thread may enter it again.
Lock* createLock();
void destroyLock(Lock* lock);
void enterLock(Lock* lock);
void leaveLock(Lock* lock);

// Holds a lock for a scope.
class LockScope {
 public:
  explicit LockScope(Lock* lock) : lock_(lock) { enterLock(lock_); }
  ~LockScope() { leaveLock(lock_); }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

 private:
  Lock* lock_;
};

// An auto-reset event (a successful wait clears it), not signalled at first.
Event* createEvent();
bool closeEvent(Event* event);
bool setEvent(Event* event);
bool resetEvent(Event* event);
// kWaitSignaled when the event was signalled within the time, kWaitTimeout
// otherwise, kWaitFailed for a null event.
uint32_t waitEvent(Event* event, uint32_t milliseconds);

void sleepMs(uint32_t milliseconds);

// Renames a file, replacing a file at the new path.
bool renameReplacing(const wchar_t* oldPath, const wchar_t* newPath);
bool deleteFile(const wchar_t* path);

// Holds the process heap to two arenas before the engine starts its
// threads: pictures are allocated on one stage thread and freed on another,
// and with an arena a thread every arena keeps its own high-water mark of
// picture buffers, so the heap grows with the threads and the job's length.
// A MALLOC_ARENA_MAX the process was started with is left as it is.
void limitHeapArenas();

}  // namespace vorlan::core
