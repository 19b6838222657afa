// The library's entry points: the closed-caption encoder.
#include "cc_encoder.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvccencoder")

TRV_EXPORT TRVStatus CreateEncoder(TRVFilter** out) { return trv::createObject<vorlan::ccencoder::TRVCCEncoder>(out); }
