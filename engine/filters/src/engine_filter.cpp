#include "engine_filter.h"

#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>
#include <trv/property_payloads.h>

namespace vorlan::filters {

EngineFilter::~EngineFilter() {
  if (logger_ != nullptr) logger_->release();
}

void EngineFilter::takeProperty(const TRVProperty& record) {
  if (record.id() == kPropLogger) trv::holdReference(logger_, record.get<trv::prop::Logger>().value);
}

TRVStatus EngineFilter::forward(TRVProperty* record) {
  return next() != nullptr ? next()->setProperty(record) : kStatusOk;
}

TRVStatus EngineFilter::pass(TRVSample* sample, TRVStatus withoutNext) {
  return next() != nullptr ? next()->process(sample) : withoutNext;
}

TRVStatus EngineFilter::passRebuilt(TRVSample* in, TRVDataSample* video, TRVDataSample* audio) {
  TRVSample* made = nullptr;
  trv::createSample(&made, video != nullptr ? video : in->getVideo(), audio != nullptr ? audio : in->getAudio(),
                    in->getData(), in->getExtra(), in->getType(), in->getValue(), in->getRateDenominator(),
                    in->getFrameNumber(), in->getTimecode());
  const TRVStatus status = pass(made, kStatusOk);
  if (made != nullptr) made->release();
  return status;
}

}  // namespace vorlan::filters
