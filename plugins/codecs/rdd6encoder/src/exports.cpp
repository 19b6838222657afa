// The library's entry point: the audio metadata encoder.
#include "rdd6_encoder.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvrdd6encoder")

TRV_EXPORT TRVStatus CreateEncoder(TRVFilter** out) {
  return trv::createObject<vorlan::rdd6plugin::TRVRDD6Encoder>(out);
}
