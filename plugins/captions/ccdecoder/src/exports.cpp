// The library's entry points: the closed-caption decoder.
#include "cc_decoder.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvccdecoder")

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) { return trv::createObject<vorlan::ccdecoder::TRVCCDecoder>(out); }
