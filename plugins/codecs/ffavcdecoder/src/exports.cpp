// The library's entry points: the H.264 decoder (also AVC-Intra and XAVC).
#include <ffvideodecoder/ff_video_decoder.h>
#include <trv/glue/lib_info.h>

namespace {

class FFAVCDecoder final : public trv::codecs::FFVideoDecoder {
 public:
  FFAVCDecoder() : FFVideoDecoder(trv::codecs::kAvcDecoderTraits) {}
};

}  // namespace

TRV_DEFINE_CREATE_LIB_INFO("trvffavcdecoder")

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) { return trv::createObject<FFAVCDecoder>(out); }
