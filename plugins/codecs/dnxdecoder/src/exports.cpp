// The library's entry points: CreateLibInfo and CreateDecoder.
#include <trv/exports.h>
#include <trv/glue/lib_info.h>

#include "dnx_decoder.h"

namespace {

class TRVDNxDecoder final : public trv::dnx::DnxDecoderFilter {};

}  // namespace

TRV_DEFINE_CREATE_LIB_INFO("trvdnxdecoder")

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) { return trv::createObject<TRVDNxDecoder>(out); }
