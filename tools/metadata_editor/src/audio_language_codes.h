#pragma once
// The language texts of a metadata preset's audio tracks: ISO 639 codes of a
// fixed numbering of languages (-1 to 417; -1 gives "N/V"), and QuickTime
// language codes written out with their English names.
#include <cstdint>
#include <string>

namespace vorlan::metadata {

// ISO 639-2/B code of a language index; empty outside -1..417.
std::string iso639Part2Code(int32_t index);
// ISO 639-1 code of a language index; empty where the language has none and
// outside -1..414.
std::string iso639Part1Code(int32_t index);
// English name of a QuickTime language code (0-94, 128-138, 32767); empty
// for any other code.
std::string quickTimeLanguageName(int32_t code);

// Mode 0: "<code> - <QuickTime name>"; mode 1: the ISO 639-1 code; any other
// mode: the ISO 639-2/B code.
std::string audioLanguageText(int32_t mode, int32_t language);

}  // namespace vorlan::metadata
