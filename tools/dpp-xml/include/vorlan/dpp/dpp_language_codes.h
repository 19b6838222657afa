#pragma once
// The DPP language list: index 0 "zxx" (no linguistic content), then the UK
// home languages, then the other ISO 639-2 single-language codes.
#include <string>

namespace vorlan::dpp {

// Number of entries in the list.
int languageCount();

// The ISO 639-2 code of an entry; the empty text outside the list.
std::u16string languageCode(int index);

}  // namespace vorlan::dpp
