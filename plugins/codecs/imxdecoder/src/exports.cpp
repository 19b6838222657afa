// The library's entry points: the IMX decoder.
#include <trv/glue/lib_info.h>

#include "imx_decoder.h"

TRV_DEFINE_CREATE_LIB_INFO("trvimxdecoder")

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) { return trv::createObject<trv::codecs::IMXDecoder>(out); }
