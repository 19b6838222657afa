// The library's entry points: the old XDCAM decoder and the XDCAM frames
// analyzer filter.
#include <trv/glue/lib_info.h>

#include "xdcam_analyzer.h"
#include "xdcam_decoder_old.h"

TRV_DEFINE_CREATE_LIB_INFO("trvxdcamdecoder_old")

TRV_EXPORT TRVStatus CreateFilter(TRVFilter** out) { return trv::createObject<trv::codecs::XdcamAnalyzer>(out); }

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) { return trv::createObject<trv::codecs::XdcamDecoderOld>(out); }
