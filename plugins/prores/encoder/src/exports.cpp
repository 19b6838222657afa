// The library's entry points: CreateLibInfo and CreateEncoder.
#include <trv/exports.h>
#include <trv/glue/lib_info.h>

#include "prores_encoder_filter.h"

TRV_DEFINE_CREATE_LIB_INFO("trvprencoder")

TRV_EXPORT TRVStatus CreateEncoder(TRVFilter** out) {
  return trv::createObject<trvpr::ProResEncoderFilter>(out);
}
