// A stand-in for the RDD 6 decoder (codec 17) while there is none: it
// passes samples, ends and queries on to its next filter and answers the
// RDD 6 query with 19 (no RDD 6 metadata in the stream).
#include "trv/exports.h"
#include "trv/filter.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/ref_counted.h"
#include "trv/identifiers.h"
#include "trv/property.h"
#include "trv/property_ids.h"

namespace {

class Rdd6Double final : public trv::RefCounted<TRVFilter> {
 public:
  ~Rdd6Double() override {
    if (next_ != nullptr) next_->release();
  }
  const char* getName() override { return "rdd6 decoder double"; }
  TRVStatus setProperty(TRVProperty* p) override { return next_ != nullptr ? next_->setProperty(p) : kStatusOk; }
  TRVStatus getProperty(TRVProperty* p) override {
    if (p != nullptr && p->id() == kPropRdd6Info) return kStatusNoData;
    return next_ != nullptr ? next_->getProperty(p) : kStatusUnsupportedProperty;
  }
  TRVStatus append(TRVFilter* next) override {
    if (next_ != nullptr) return next_->append(next);
    if (next != nullptr) next->addRef();
    next_ = next;
    return kStatusOk;
  }
  TRVStatus process(TRVSample* s) override { return next_ != nullptr ? next_->process(s) : kStatusOk; }
  TRVStatus endOfStream(int32_t flag, int32_t status) override {
    return next_ != nullptr ? next_->endOfStream(flag, status) : kStatusOk;
  }

 private:
  TRVFilter* next_ = nullptr;
};

}  // namespace

TRV_EXPORT TRVStatus CreateLibInfo(TRVLibInfo** out) {
  return trv::createLibInfo(out, {{kKindDecoder, kCodecRdd6}});
}

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = new Rdd6Double();
  return kStatusOk;
}
