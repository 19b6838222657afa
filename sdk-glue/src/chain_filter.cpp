#include "trv/glue/chain_filter.h"

#include "trv/status.h"

namespace trv {

ChainFilter::~ChainFilter() { safeRelease(&next_); }

void ChainFilter::takeProperty(const TRVProperty&) {}

TRVStatus ChainFilter::setProperty(TRVProperty* record) {
  if (record == nullptr) return answers_.missingRecord;
  try {
    takeProperty(*record);
  } catch (...) {
  }
  try {
    const TRVStatus status = next_ != nullptr ? next_->setProperty(record) : kStatusOk;
    return answers_.setPropertyAnswersNext ? status : kStatusOk;
  } catch (...) {
    return kStatusOk;
  }
}

TRVStatus ChainFilter::getProperty(TRVProperty*) { return kStatusOk; }

TRVStatus ChainFilter::append(TRVFilter* next) {
  try {
    if (next_ == nullptr) {
      holdReference(next_, next);
      return kStatusOk;
    }
    const TRVStatus status = next_->append(next);
    return answers_.appendAnswersNext ? status : kStatusOk;
  } catch (...) {
    return kStatusOk;
  }
}

TRVStatus ChainFilter::passEndOfStream(int32_t flag, int32_t status) {
  try {
    return next_ != nullptr ? next_->endOfStream(flag, status) : kStatusOk;
  } catch (...) {
    return answers_.caught;
  }
}

TRVStatus ChainFilter::passEndOfStreamAfter(int32_t flag, int32_t status, TRVStatus ownFailure) {
  const bool hidden = ownFailure != kStatusOk && isSuccessStatus(static_cast<TRVStatus>(status));
  return passEndOfStream(flag, hidden ? static_cast<int32_t>(ownFailure) : status);
}

TRVStatus ChainFilter::endOfStream(int32_t flag, int32_t status) {
  const TRVStatus next = passEndOfStream(flag, status);
  return answers_.endOfStreamAnswersNext ? next : kStatusOk;
}

}  // namespace trv
