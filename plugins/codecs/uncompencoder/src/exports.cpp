// The library's entry points: the encoder of uncompressed and "no video" targets.
#include "pass_through_filter.h"
#include "trv/glue/lib_info.h"

namespace {

class TRVUncompEncoder final : public vorlan::codecs::PassThroughFilter {
 public:
  TRVUncompEncoder() : PassThroughFilter("marloway uncomp encoder filter") {}
};

}  // namespace

TRV_DEFINE_CREATE_LIB_INFO("trvuncompencoder")

TRV_EXPORT TRVStatus CreateEncoder(TRVFilter** out) { return trv::createObject<TRVUncompEncoder>(out); }
