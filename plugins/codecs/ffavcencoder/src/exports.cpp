// The library's entry points: CreateEncoder, and a CreateLibInfo without
// entries, so the loader never makes this encoder by codec id.
#include <trv/exports.h>
#include <trv/glue/lib_info.h>

#include "ff_avc_encoder.h"

namespace {

class FFAVCEncoderFilter final : public trv::ffavc::FFAVCEncoder {};

}  // namespace

TRV_DEFINE_CREATE_LIB_INFO("trvffavcencoder")

TRV_EXPORT TRVStatus CreateEncoder(TRVFilter** out) { return trv::createObject<FFAVCEncoderFilter>(out); }
