// The engine's worker pool and its threads, and the NDI source finder.
// None of them carries a reference count.
#pragma once

#include <cstdint>

class TRVThread;

typedef void (*TRVThreadFunction)(void* context);

class TRVThreadPool {
 public:
  virtual TRVThread* acquire() = 0;               // slot 0
  virtual void giveBack(TRVThread* thread) = 0;   // slot 1
  virtual uint32_t hardwareConcurrency() = 0;     // slot 2

 protected:
  ~TRVThreadPool() = default;
};

class TRVThread {
 public:
  virtual void run(void* context, TRVThreadFunction function) = 0;  // slot 0
  virtual uint32_t id() = 0;                                        // slot 1

 protected:
  ~TRVThread() = default;
};

class TRVNDIFinder {
 public:
  virtual void addIp(const char* address) = 0;     // slot 0
  virtual void removeIp(const char* address) = 0;  // slot 1
  virtual void setIps(const char* const* addresses, uint32_t count) = 0;  // slot 2

 protected:
  ~TRVNDIFinder() = default;
};
