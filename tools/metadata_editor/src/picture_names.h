#pragma once
// The words of the metadata editor's options for colour, field order and
// frame rate, and the engine codes they stand for. Every lookup compares the
// whole text exactly (case-sensitive, no trimming); the first equal name wins.
#include <cstdint>
#include <string_view>

namespace vorlan::metadata {

// Engine colour codes; 0 for a text in no table.
int32_t colorPrimariesFromName(std::string_view name);
int32_t transferCharacteristicsFromName(std::string_view name);
int32_t matrixCoefficientsFromName(std::string_view name);

// 0, 1, or -1 for a text in no table.
int32_t scanTypeFromName(std::string_view name);        // "Progressive" 0, "Interlaced" 1
int32_t fieldDominanceFromName(std::string_view name);  // "Top first" 0, "Bottom first" 1
int32_t fieldStorageFromName(std::string_view name);    // "Interleaved" 0, "Separated field" 1

// The rate of a name as numerator and denominator; both -1 for a text in no
// table.
void frameRateRatioFromName(std::string_view name, int32_t& numerator, int32_t& denominator);

// Field layout codes of the editor: 0 progressive; 1 top first and 6 bottom
// first with separated fields (the only interlaced codes of OP1a); 9 top
// first and 14 bottom first interleaved; -1 none.
int32_t fieldLayoutFromOptions(int32_t wrapperKind, int32_t scan, int32_t dominance, int32_t storage);
int32_t fieldLayoutFromPreset(int32_t fieldFlag, int32_t wrapperKind, int32_t displayOrder, int32_t storedDominance);

}  // namespace vorlan::metadata
