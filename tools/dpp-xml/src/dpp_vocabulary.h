#pragma once
// The fixed texts of the sidecar that both its writer and its reader know:
// namespace, value tables and the code-to-text rules.
#include <QString>
#include <cstdint>

namespace vorlan::dpp {

inline constexpr const char* kDppNamespace = "http://www.digitalproductionpartnership.co.uk/ns/as11/2013";

struct CodeText {
  int32_t code;
  const char* text;
};

// Picture ratios as numerator << 16 | denominator.
inline constexpr CodeText kPictureRatios[] = {
    {4 << 16 | 3, "4:3 (1.33:1)"},      {5 << 16 | 3, "15:9 (1.66:1)"},
    {7 << 16 | 3, "21:9 (2.33:1)"},     {12 << 16 | 5, "21.6:9 (2.4:1)"},
    {14 << 16 | 9, "14:9 (1.55:1)"},    {16 << 16 | 9, "16:9 (1.78:1)"},
    {37 << 16 | 20, "16.65:9 (1.85:1)"},
};

inline constexpr CodeText kThreeDTypes[] = {
    {0, "Side by side"}, {1, "Dual"}, {2, "Left eye only"}, {3, "Right eye only"}};

inline constexpr CodeText kPsePasses[] = {{0, "Yes"}, {1, "No"}, {2, "Not Tested"}};

inline constexpr CodeText kSigningPresent[] = {{0, "Yes"}, {1, "No"}, {2, "Signer Only"}};

// The text of a code; fallback when the table lacks it.
template <std::size_t N>
QString textOfCode(const CodeText (&table)[N], int32_t code, const char* fallback) {
  for (const CodeText& row : table)
    if (row.code == code) return QString::fromLatin1(row.text);
  return QString::fromLatin1(fallback);
}

// The code of an exactly matching text; fallback when none matches.
template <std::size_t N>
int32_t codeOfText(const CodeText (&table)[N], const QString& text, int32_t fallback) {
  for (const CodeText& row : table)
    if (text == QLatin1String(row.text)) return row.code;
  return fallback;
}

QString audioTrackLayoutText(int32_t layout, bool audioDescriptionPresent);

}  // namespace vorlan::dpp
