// The library's entry points: the HEVC decoder.
#include <ffvideodecoder/ff_video_decoder.h>
#include <trv/glue/lib_info.h>

namespace {

class FFHEVCDecoder final : public trv::codecs::FFVideoDecoder {
 public:
  FFHEVCDecoder() : FFVideoDecoder(trv::codecs::kHevcDecoderTraits) {}
};

}  // namespace

TRV_DEFINE_CREATE_LIB_INFO("trvffhevcdecoder")

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) { return trv::createObject<FFHEVCDecoder>(out); }
