// The library's entry points: CreateLibInfo and CreateDecoder.
#include <trv/exports.h>
#include <trv/glue/lib_info.h>

#include "prores_decoder_filter.h"

TRV_DEFINE_CREATE_LIB_INFO("trvprdecoder")

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) {
  return trv::createObject<trvpr::ProResDecoderFilter>(out);
}
