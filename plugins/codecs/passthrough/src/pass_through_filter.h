#pragma once
// A codec stage that changes nothing: every call it does not handle goes on
// to the next filter, so a frame leaves the stage exactly as it came in.
// The uncompressed decoder is this filter; the uncompressed encoder builds
// on it.
#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "trv/property.h"
#include "trv/property_ids.h"

namespace vorlan::codecs {

class PassThroughFilter : public trv::ChainFilter {
 public:
  const char* getName() override { return name_; }
  TRVStatus process(TRVSample* sample) override {
    try {
      return next() != nullptr ? next()->process(sample) : kStatusOk;
    } catch (...) {
      return kStatusOk;
    }
  }

 protected:
  explicit PassThroughFilter(const char* name) : ChainFilter(answers()), name_(name) {}
  ~PassThroughFilter() override { trv::safeRelease(&logger_); }

  void takeProperty(const TRVProperty& record) override {
    if (record.id() == kPropLogger) trv::holdReference(logger_, record.read<TRVLogger*>(4));
  }

 private:
  static trv::ChainAnswers answers() {
    trv::ChainAnswers a;
    a.setPropertyAnswersNext = true;
    return a;
  }

  const char* name_;
  TRVLogger* logger_ = nullptr;  // kept for the chain; nothing here logs
};

}  // namespace vorlan::codecs
