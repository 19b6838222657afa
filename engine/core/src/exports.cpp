// The engine library's two entry points. Nothing else is exported.
#include <new>

#include "trv/core.h"
#include "vorlan/core/core_impl.h"

extern "C" __attribute__((visibility("default"))) uint32_t CreateCore(TRVCore** out, const wchar_t* logFilePath) {
  if (!out) return kStatusAllBits;
  try {
    *out = new vorlan::core::TRVCoreImpl(logFilePath);
  } catch (...) {
    *out = nullptr;
    return 0;
  }
  return kStatusAllBits;
}

extern "C" __attribute__((visibility("default"))) void DestroyCore(TRVCore* core) {
  try {
    delete core;
  } catch (...) {
    // Destruction never throws; nothing may cross the library boundary.
  }
}
