// The reference-counted root of the SDK interfaces.
//
// Every interface is a pure abstract class whose virtual operations sit in a
// fixed slot order; objects made in one library are driven through these
// classes by code in another, so the order of declarations below is part of
// the binary contract and never changes. Overloads keep their declared order
// (the Itanium C++ ABI lays out virtual functions in declaration order).
// No interface except TRVCore has a virtual destructor: objects free
// themselves when release() drops their count to 0.
#pragma once

#include <cstdint>

#include "trv/status.h"

struct TRVProperty;

class TRVBase {
 public:
  virtual void addRef() = 0;                // slot 0
  virtual int32_t release() = 0;            // slot 1: the count after the decrement
  virtual const char* getName() = 0;        // slot 2: fixed diagnostic text

 protected:
  ~TRVBase() = default;
};

namespace trv {

// Drops the reference held in a slot, if any, and clears the slot.
template <typename T>
inline void safeRelease(T** slot) {
  if (slot != nullptr && *slot != nullptr) {
    (*slot)->release();
    *slot = nullptr;
  }
}

}  // namespace trv
