// Any bytes as the QC server's creation and status answers: read into a job
// id or a verdict, or refused with an exception, never a fault.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "tamrel_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  try {
    vorlan::qc::jobIdFromAnswer(body);
  } catch (const std::exception&) {
  }
  try {
    vorlan::qc::EventTotals totals;
    vorlan::qc::analysedFromAnswer(body, totals);
    vorlan::qc::countedEvents(totals, 0);
  } catch (const std::exception&) {
  }
  return 0;
}
