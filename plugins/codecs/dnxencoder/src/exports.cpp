// The library's entry points: CreateLibInfo and CreateEncoder.
#include <trv/exports.h>
#include <trv/glue/lib_info.h>

#include "dnx_encoder.h"

namespace {

class TRVDNxEncoder final : public trv::dnx::DnxEncoderFilter {};

}  // namespace

TRV_DEFINE_CREATE_LIB_INFO("trvdnxencoder")

TRV_EXPORT TRVStatus CreateEncoder(TRVFilter** out) { return trv::createObject<TRVDNxEncoder>(out); }
