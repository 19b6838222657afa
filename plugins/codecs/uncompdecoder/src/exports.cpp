// The library's entry points: the decoder of uncompressed video.
#include "pass_through_filter.h"
#include "trv/glue/lib_info.h"

namespace {

class TRVUncompDecoder final : public vorlan::codecs::PassThroughFilter {
 public:
  TRVUncompDecoder() : PassThroughFilter("marloway dnxdecoder filter") {}
};

}  // namespace

TRV_DEFINE_CREATE_LIB_INFO("trvuncompdecoder")

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) { return trv::createObject<TRVUncompDecoder>(out); }
