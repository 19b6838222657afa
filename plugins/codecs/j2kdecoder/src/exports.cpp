// The library's entry points: the JPEG 2000 decoder.
#include <trv/glue/lib_info.h>

#include "j2k_decoder.h"

TRV_DEFINE_CREATE_LIB_INFO("trvj2kdecoder")

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) { return trv::createObject<trv::codecs::J2KDecoder>(out); }
