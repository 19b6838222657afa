// The library's entry points: CreateLibInfo, CreateEncoder and CreateFilter.
#include <trv/exports.h>
#include <trv/glue/lib_info.h>

#include "bitrate_fix_filter.h"
#include "prores_encoder_filter.h"

TRV_DEFINE_CREATE_LIB_INFO("trvprencoder")

TRV_EXPORT TRVStatus CreateEncoder(TRVFilter** out) {
  return trv::createObject<trvpr::ProResEncoderFilter>(out);
}

// Hands out the converter, which works on frames that are already coded, so it belongs behind an
// encoder, not in its place.
TRV_EXPORT TRVStatus CreateFilter(TRVFilter** out) { return trv::createObject<trvpr::BitrateFixFilter>(out); }
