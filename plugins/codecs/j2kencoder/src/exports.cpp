// The library's entry points: the JPEG 2000 encoder and its bit-rate filter.
#include <trv/glue/lib_info.h>

#include "j2k_bitrate_filter.h"
#include "j2k_encoder.h"

TRV_EXPORT TRVStatus CreateLibInfo(TRVLibInfo** out) {
  return trv::createLibInfoFor(out, "trvj2kencoder", [] { return trv::codecs::encoderAvailable(); });
}

TRV_EXPORT TRVStatus CreateEncoder(TRVFilter** out) { return trv::createObject<trv::codecs::J2KEncoder>(out); }

TRV_EXPORT TRVStatus CreateFilter(TRVFilter** out) { return trv::createObject<trv::codecs::J2KBitrateFilter>(out); }
