// The library's entry points: the audio metadata decoder and its info object.
#include "rdd6_decoder.h"
#include "rdd6_info.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvrdd6decoder")

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) {
  return trv::createObject<vorlan::rdd6plugin::TRVRDD6Decoder>(out);
}

TRV_EXPORT TRVStatus CreateMisc(TRVMisc** out, const wchar_t* path) {
  const TRVStatus status = trv::createObjectForPath<vorlan::rdd6plugin::RDD6Info>(out, path);
  if (status != kStatusOk) return status;
  try {
    static_cast<vorlan::rdd6plugin::RDD6Info*>(*out)->load(path);
  } catch (...) {
  }
  return kStatusOk;
}
