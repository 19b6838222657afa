// The library's entry points: CreateLibInfo and CreateEncoder.
#include <trv/exports.h>
#include <trv/glue/lib_info.h>

#include "avci_encoder.h"

namespace {

class TRVAVCIEncoder final : public trv::avci::AvciEncoderFilter {};

}  // namespace

TRV_DEFINE_CREATE_LIB_INFO("trvavciencoder")

TRV_EXPORT TRVStatus CreateEncoder(TRVFilter** out) { return trv::createObject<TRVAVCIEncoder>(out); }
