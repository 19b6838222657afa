// The library's entry points: CreateLibInfo and CreateEncoder.
#include <trv/exports.h>
#include <trv/glue/lib_info.h>

#include "aac_encoder.h"

namespace {

class AACEncoder final : public trv::aac::AacEncoderFilter {};

}  // namespace

TRV_DEFINE_CREATE_LIB_INFO("trvaacencoder")

TRV_EXPORT TRVStatus CreateEncoder(TRVFilter** out) { return trv::createObject<AACEncoder>(out); }
