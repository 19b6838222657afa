// The metadata editor's name tables: colour, field-order and rate words, the
// field layout rules, and the language codes checked against Debian's
// iso-codes.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "audio_language_codes.h"
#include "picture_names.h"

namespace {

using namespace vorlan::metadata;

// Each name goes through all three lookups, so a row also pins where a name is not known:
// "BT.2020" gives 5 for the primaries and 0 for the other two. An unknown name gives 0. Case and
// spaces count, as "bt.709" and "BT.709 " show, and so does odd spelling: the backticks in
// "Y`D`zD`x" and the small l in "lCtCp" are what matches, so tidying them in the table would break
// the lookup.
TEST(PictureNames, ColourNamesAreExact) {
  const struct {
    const char* name;
    int32_t primaries, transfer, matrix;
  } cases[] = {
      {"BT.709", 4, 3, 3},
      {"bt.709", 0, 0, 0},
      {"BT.709 ", 0, 0, 0},
      {"BT.2020", 5, 0, 0},
      {"SMPTE 240M", 11, 4, 4},
      {"BT.470 System M", 10, 15, 0},
      {"BT.470 System B/G", 0, 16, 9},
      {"Unspecified", 0, 1, 1},
      {"Y`D`zD`x", 0, 0, 11},
      {"Y'D'zD'x", 0, 0, 0},
      {"lCtCp", 0, 0, 14},
      {"ICtCp", 0, 0, 0},
      {"EBU Tech 3213", 14, 0, 0},
      {"Logarithmic (316.227)", 0, 18, 0},
      {"Chromaticity-derived constant", 0, 0, 13},
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Three checks share one row, so the trace adds the name to whichever of them fails.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(colorPrimariesFromName(c.name), c.primaries);
    EXPECT_EQ(transferCharacteristicsFromName(c.name), c.transfer);
    EXPECT_EQ(matrixCoefficientsFromName(c.name), c.matrix);
  }
}

// The ratio is exact where the name is rounded: "23.976" stands for 24000/1001. A readable number
// is not enough, since "48" and "25.0" are refused with -1 in both outputs.
TEST(PictureNames, FrameRateNames) {
  const struct {
    const char* name;
    int32_t numerator, denominator;
  } cases[] = {{"23.976", 24000, 1001}, {"24", 24, 1},     {"48", -1, -1},           {"119.88", 120000, 1001},
               {"239.76", 240000, 1001}, {"240", 240, 1}, {"25.0", -1, -1},         {"", -1, -1}};
  for (const auto& c : cases) {
    // No row expects 0, so a lookup that leaves its outputs untouched for an unknown name fails
    // here; it has to write the -1 pair itself.
    int32_t n = 0, d = 0;
    frameRateRatioFromName(c.name, n, d);
    EXPECT_EQ(n, c.numerator) << c.name;
    EXPECT_EQ(d, c.denominator) << c.name;
  }
}

// Scan 0 gives code 0 whatever the rest holds, even 5 and 5. With wrapper 0 both dominance and
// storage decide: dominance 0 gives 1 or 9 for storage 1 or 0, dominance 1 gives 6 or 14, and a
// storage of -1 is refused. Wrapper 2 accepts a storage of -1 and gives 1 or 6.
TEST(PictureNames, FieldLayouts) {
  const struct {
    int32_t wrapper, scan, dominance, storage, code;
  } options[] = {
      {0, 0, -1, -1, 0}, {4, 0, 5, 5, 0},  {0, -1, 0, 0, -1}, {0, 1, -1, 0, -1}, {2, 1, 0, -1, 1},
      {2, 1, 1, -1, 6},  {2, 7, 3, 0, 6},  {4, 1, 0, 0, -1},  {0, 1, 0, -1, -1}, {0, 1, 0, 1, 1},
      {0, 1, 0, 0, 9},   {0, 1, 1, 1, 6},  {0, 1, 1, 0, 14},  {0, 1, 2, 0, -1},
  };
  for (const auto& c : options)
    EXPECT_EQ(fieldLayoutFromOptions(c.wrapper, c.scan, c.dominance, c.storage), c.code)
        << c.wrapper << " " << c.scan << " " << c.dominance << " " << c.storage;
  // The preset route has to reach the same codes from its own fields. An order outside 0 and 1 is
  // refused with wrapper 0 (order 3 gives -1), but wrapper 2 takes order -1 as 6.
  const struct {
    int32_t field, wrapper, order, stored, code;
  } presets[] = {
      {0, 0, 0, 0, 0}, {-1, 2, 0, 0, -1}, {1, 2, 0, 0, 1},  {1, 2, -1, 0, 6}, {1, 4, 0, 0, -1},
      {1, 0, 0, -1, -1}, {1, 0, 0, 1, 1}, {1, 0, 0, 0, 9},  {1, 0, 1, 1, 6},  {1, 0, 1, 0, 14}, {1, 0, 3, 0, -1},
  };
  for (const auto& c : presets)
    EXPECT_EQ(fieldLayoutFromPreset(c.field, c.wrapper, c.order, c.stored), c.code)
        << c.field << " " << c.wrapper << " " << c.order << " " << c.stored;
}

// The mode decides what a number means: Welsh is 5 in mode 2 but 128 in mode 0. Mode 0 keeps the
// number and dash even without a name ("100 - "), while modes 1 and 2 give an empty text for a
// missing code and "N/V" for -1. Row 417 is the last with a code; 418 is already empty.
TEST(AudioLanguageCodes, TextsOfTheModes) {
  const struct {
    int32_t mode, language;
    const char* text;
  } cases[] = {
      {1, 1, "en"},     {2, 1, "eng"},          {2, 5, "wel"},         {1, -1, "N/V"},        {2, -1, "N/V"},
      {1, 0, ""},       {2, 0, "zxx"},          {1, 329, ""},          {2, 329, "slo"},       {1, 416, ""},
      {2, 416, "zho"},  {2, 413, "chi"},        {1, 413, "zh"},        {2, 417, "zza"},       {2, 418, ""},
      {1, 415, ""},     {1, 414, "zu"},         {7, 2, "cor"},         {0, 2, "2 - German"},  {0, 32767, "32767 - Unspec"},
      {0, 100, "100 - "}, {0, 86, "86 - Galla"}, {0, 87, "87 - Oromo"}, {0, -5, "-5 - "},     {0, 128, "128 - Welsh"},
      {0, 138, "138 - JavaneseRom"}, {0, 139, "139 - "}, {0, 94, "94 - Esperanto"}, {0, 95, "95 - "},
  };
  for (const auto& c : cases) EXPECT_EQ(audioLanguageText(c.mode, c.language), c.text) << c.mode << " " << c.language;
}

// Every three-letter row is a bibliographic ISO 639-2 code, and every
// two-letter row the ISO 639-1 code paired with it; the rows that differ are
// exactly the known gaps.
TEST(AudioLanguageCodes, AgreeWithIsoCodes) {
  std::ifstream file("/usr/share/iso-codes/json/iso_639-2.json");
  // The assertion ends the test here, so a missing list is reported as such and not as a parse
  // error further down.
  ASSERT_TRUE(file) << "iso-codes is not installed";
  std::stringstream text;
  text << file.rdbuf();
  const auto list = Poco::JSON::Parser().parse(text.str()).extract<Poco::JSON::Object::Ptr>()->getArray("639-2");
  // Keyed by the bibliographic code, so Chinese is found under "chi" and not under "zho".
  std::map<std::string, std::string> twoOfBibliographic;
  for (size_t i = 0; i < list->size(); ++i) {
    const auto entry = list->getObject(static_cast<unsigned>(i));
    // The list gives a bibliographic code only where it differs from alpha_3; elsewhere alpha_3
    // serves as both.
    const std::string code = entry->has("bibliographic") ? entry->getValue<std::string>("bibliographic")
                                                          : entry->getValue<std::string>("alpha_3");
    // An empty string marks a language without a two-letter code, the same way the table does, so
    // one plain comparison below covers that case too.
    twoOfBibliographic[code] = entry->has("alpha_2") ? entry->getValue<std::string>("alpha_2") : "";
  }
  // Differing rows are collected rather than failed one by one, so a failure shows the whole set
  // of indexes at once.
  std::set<int32_t> notBibliographic, twoLetterGaps;
  int32_t rows = 0, pairs = 0;
  for (int32_t index = 0; index <= 417; ++index) {
    const std::string three = iso639Part2Code(index);
    ASSERT_EQ(three.size(), 3u) << index;
    ++rows;
    const auto found = twoOfBibliographic.find(three);
    if (found == twoOfBibliographic.end()) {
      notBibliographic.insert(index);
      // Without a list entry there is nothing to compare, so such a row adds nothing to pairs
      // either.
      continue;
    }
    const std::string two = iso639Part1Code(index);
    if (!two.empty()) ++pairs;
    // Differences count in both directions, a code missing here or one the list lacks. Row 329,
    // "slo", is empty here while the list has "sk", so it lands in the set.
    if (two != found->second) twoLetterGaps.insert(index);
  }
  EXPECT_EQ(rows, 418);
  EXPECT_EQ(pairs, 182);
  // "zho" stands where "zxx" would sort: the terminology code of Chinese,
  // whose bibliographic code "chi" is at 413.
  EXPECT_EQ(notBibliographic, std::set<int32_t>{416});
  // Slovak has no two-letter code here.
  EXPECT_EQ(twoLetterGaps, std::set<int32_t>{329});
}

}  // namespace
