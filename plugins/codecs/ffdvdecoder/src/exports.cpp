// The library's entry points: the DV decoder.
#include <ffvideodecoder/ff_video_decoder.h>
#include <trv/glue/lib_info.h>

namespace {

class FFDVDecoder final : public trv::codecs::FFVideoDecoder {
 public:
  FFDVDecoder() : FFVideoDecoder(trv::codecs::kDvDecoderTraits) {}
};

}  // namespace

TRV_DEFINE_CREATE_LIB_INFO("trvffdvdecoder")

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) { return trv::createObject<FFDVDecoder>(out); }
