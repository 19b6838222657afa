// The library's entry points: the XDCAM decoder.
#include <ffvideodecoder/ff_video_decoder.h>
#include <trv/glue/lib_info.h>

namespace {

class TRVXDCAMDecoder final : public trv::codecs::FFVideoDecoder {
 public:
  TRVXDCAMDecoder() : FFVideoDecoder(trv::codecs::kXdcamDecoderTraits) {}
};

}  // namespace

TRV_DEFINE_CREATE_LIB_INFO("trvxdcamdecoder")

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) { return trv::createObject<TRVXDCAMDecoder>(out); }
