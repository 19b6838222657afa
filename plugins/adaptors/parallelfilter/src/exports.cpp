// The library's entry points: the parallel filter.
#include "parallel_filter.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvparallelfilter")

TRV_EXPORT TRVStatus CreateFilter(TRVFilter** out) {
  return trv::createObject<vorlan::adaptors::TRVParallelFilter>(out);
}
