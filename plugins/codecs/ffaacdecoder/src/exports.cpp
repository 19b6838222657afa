// The library's entry points: the AAC decoder.
#include <trv/glue/lib_info.h>

#include "ff_aac_decoder.h"

TRV_DEFINE_CREATE_LIB_INFO("trvffaacdecoder")

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) { return trv::createObject<trv::codecs::FFAACDecoder>(out); }
