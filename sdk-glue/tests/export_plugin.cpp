// A plug-in library built the way every plug-in is: hidden visibility, the
// glue linked in, only the C entry points exported.
#include "trv/glue/lib_info.h"
#include "trv/glue/ref_counted.h"

namespace {

class NullFilter final : public trv::RefCounted<TRVFilter> {
 public:
  const char* getName() override { return "null filter"; }
  TRVStatus setProperty(TRVProperty* record) override {
    return record == nullptr ? kStatusWrongPointer : kStatusOk;
  }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override {
    return sample == nullptr ? kStatusWrongPointer : kStatusOk;
  }
  TRVStatus endOfStream(int32_t, int32_t) override { return kStatusOk; }
};

}  // namespace

TRV_DEFINE_CREATE_LIB_INFO("trvuncompdecoder")

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) { return trv::createObject<NullFilter>(out); }
