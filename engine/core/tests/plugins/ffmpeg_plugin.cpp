// A plug-in built on FFmpeg: loading it brings libavutil into a process
// whose engine never loaded it.
extern "C" {
#include <libavutil/log.h>
}

#include "test_objects.h"

using namespace trvtest;

TRV_EXPORT TRVStatus CreateLibInfo(TRVLibInfo** out) {
  return make<TestLibInfo>(reinterpret_cast<TestLibInfo**>(out), std::vector<int32_t>{kKindMisc},
                           std::vector<int32_t>{kMiscRdd6Info});
}

TRV_EXPORT TRVStatus CreateMisc(TRVMisc** out, const wchar_t* path) {
  if (!path || av_log_get_level() < AV_LOG_QUIET) return kStatusWrongPointer;
  return make<TestMisc>(reinterpret_cast<TestMisc**>(out));
}
