#include "vorlan/dpp/dpp_language_codes.h"

#include <iterator>

namespace vorlan::dpp {
namespace {

constexpr const char16_t* kLanguageCodes[] = {
#include "dpp_language_codes.inc"
};

}  // namespace

int languageCount() { return static_cast<int>(std::size(kLanguageCodes)); }

std::u16string languageCode(int index) {
  if (index < 0 || index >= languageCount()) return {};
  return kLanguageCodes[index];
}

}  // namespace vorlan::dpp
