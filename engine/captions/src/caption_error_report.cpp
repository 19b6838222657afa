#include "vorlan/enginecaptions/caption_error_report.h"

namespace vorlan::enginecaptions {

uint32_t copyReport(const CaptionErrorReport& source, CaptionErrorReport* destination) {
  if (destination == nullptr) return 2;
  if (source.code() == 0) return 19;
  destination->bytes() = source.bytes();
  return 0;
}

}  // namespace vorlan::enginecaptions
