// A library the loader must unload: without CreateLibInfo, or with an
// empty entry list.
#include "test_objects.h"

using namespace trvtest;

#ifdef TEST_EMPTY_INFO
TRV_EXPORT TRVStatus CreateLibInfo(TRVLibInfo** out) {
  return make<TestLibInfo>(reinterpret_cast<TestLibInfo**>(out), std::vector<int32_t>{}, std::vector<int32_t>{});
}
#endif

TRV_EXPORT TRVStatus CreateFileInfo(TRVFileInfo** out, const wchar_t*) {
  return make<TestFileInfo>(reinterpret_cast<TestFileInfo**>(out), "bare", true);
}
