#pragma once
// The record's UTF-16 texts and the engine's wide texts, both ways.
#include <string>

#include "vorlan/common/text_encoding.h"
#include "vorlan/dpp/dpp_metadata.h"

namespace vorlan::dpp {

template <std::size_t N>
std::wstring wideText(const DppText<N>& text) {
  return fromUtf16(text.view());
}

// Null stores the empty text; a longer text is cut to the field's capacity.
template <std::size_t N>
void assignWide(DppText<N>& field, const wchar_t* text) {
  field.assign(text ? toUtf16(std::wstring_view(text)) : std::u16string());
}

}  // namespace vorlan::dpp
