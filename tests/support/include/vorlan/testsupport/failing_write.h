#pragma once
// For tests of edits in place through vorlan::JournaledFile's write fault:
// the write whose number is `failing` lets half its bytes through and
// fails, as a disk that fills part way does; `failed` tells it was reached.
#include <cstddef>
#include <cstdint>

namespace vorlan::test {

struct FailingWrite {
  static inline unsigned failing = 0;
  static inline bool failed = false;
  static size_t halfOfIt(unsigned write, uint64_t, size_t n) {
    if (write != failing) return n;
    failed = true;
    return n / 2;
  }
};

}  // namespace vorlan::test
