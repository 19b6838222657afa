// The library's entry points: CreateLibInfo and CreateEncoder.
#include <trv/exports.h>
#include <trv/glue/lib_info.h>

#include "xdcam_encoder.h"

namespace {

class TRVXDCAMEncoder final : public trv::xdcam::XdcamEncoderFilter {};

}  // namespace

TRV_DEFINE_CREATE_LIB_INFO("trvxdcamencoder")

TRV_EXPORT TRVStatus CreateEncoder(TRVFilter** out) { return trv::createObject<TRVXDCAMEncoder>(out); }
