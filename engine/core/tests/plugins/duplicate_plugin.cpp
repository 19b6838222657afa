// Built twice under two names that sort differently with and without
// regard to case; both register the same file-info keys.
#include <cwchar>

#include "test_objects.h"

using namespace trvtest;

TRV_EXPORT TRVStatus CreateLibInfo(TRVLibInfo** out) {
  return make<TestLibInfo>(reinterpret_cast<TestLibInfo**>(out),
                           std::vector<int32_t>{kKindFileInfo, kKindFileInfo},
                           std::vector<int32_t>{kFileKindMxfOp1a, kFileKindWav});
}

TRV_EXPORT TRVStatus CreateFileInfo(TRVFileInfo** out, const wchar_t* path) {
  if (!out || !path) return kStatusWrongPointer;
  // The WAV file info of one of the two fails to open, so the loader must
  // go on to the next factory.
  const bool wav = std::wcslen(path) > 4 && std::wcscmp(path + std::wcslen(path) - 4, L".wav") == 0;
  return make<TestFileInfo>(reinterpret_cast<TestFileInfo**>(out), TEST_PLUGIN_NAME, !wav || TEST_WAV_OPENS);
}
