// The library's entry points: the GOP reader, made without a path.
#include "gop_reader.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvgopreader")

TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t* path) {
  const TRVStatus status = trv::createObject<vorlan::adaptors::GopReader>(out);
  if (status == kStatusOk) (*out)->open(path);
  return status;
}
