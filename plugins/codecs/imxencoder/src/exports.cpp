// The library's entry points: CreateLibInfo and CreateEncoder.
#include <trv/exports.h>
#include <trv/glue/lib_info.h>

#include "xdcam_encoder.h"

namespace {

class TRVIMXEncoder final : public trv::xdcam::XdcamEncoderFilter {
 public:
  TRVIMXEncoder() : XdcamEncoderFilter(trv::xdcam::kImxFamily) {}
};

}  // namespace

TRV_DEFINE_CREATE_LIB_INFO("trvimxencoder")

TRV_EXPORT TRVStatus CreateEncoder(TRVFilter** out) { return trv::createObject<TRVIMXEncoder>(out); }
