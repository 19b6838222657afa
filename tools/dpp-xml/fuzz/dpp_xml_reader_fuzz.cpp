// The sidecar reader on arbitrary document bytes: whatever the document,
// the part count stays within the table and every text keeps its zero.
#include <cstdint>
#include <cstdlib>

#include "vorlan/dpp/dpp_xml_reader.h"

namespace {

template <std::size_t N>
void checkTerminated(const vorlan::dpp::DppText<N>& field) {
  if (field.units[N] != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t timebase = data[0] % 61;
  const int32_t dropFrame = data[1] & 1;
  vorlan::dpp::DppXmlReader reader(QString(), timebase, dropFrame);
  reader.parse(QByteArray(reinterpret_cast<const char*>(data) + 2, static_cast<qsizetype>(size - 2)));
  const vorlan::dpp::DppMetadata& m = reader.metadata();
  if (m.partCount < 0 || m.partCount > vorlan::dpp::kDppPartCapacity) std::abort();
  checkTerminated(m.seriesTitle);
  checkTerminated(m.synopsis);
  checkTerminated(m.primaryAudioLanguage);
  checkTerminated(m.secondaryAudioLanguage);
  checkTerminated(m.contactTelephoneNumber);
  return 0;
}
