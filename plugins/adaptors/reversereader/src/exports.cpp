// The library's entry points: the reverse reader, made without a path.
#include "reverse_reader.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvreversereader")

// 1 when the object or its worker thread cannot be made.
TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t* path) {
  const TRVStatus status = trv::createObject<vorlan::adaptors::ReverseReader>(out);
  if (status == kStatusOk) (*out)->open(path);
  return status;
}
