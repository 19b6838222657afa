#include "vorlan/dpp/dpp_language_codes.h"

#include <gtest/gtest.h>

#include <set>

namespace vorlan::dpp {
namespace {

TEST(DppLanguageCodes, HeadIsFixedAndTheListEndsWithZza) {
  const char16_t* head[] = {u"zxx", u"eng", u"cor", u"gla", u"gle", u"wel",
                            u"dut", u"fre", u"ger", u"ita", u"por", u"spa"};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(languageCode(i), head[i]) << i;
  EXPECT_EQ(languageCode(12), u"aar");
  EXPECT_EQ(languageCode(languageCount() - 1), u"zza");
  // Derived from the packaged ISO 639-2 data; the published list has 417.
  EXPECT_EQ(languageCount(), 420);
}

TEST(DppLanguageCodes, BibliographicFormsInTerminologicalOrderWithoutCollectives) {
  int zha = -1, chi = -1, zul = -1;
  std::set<std::u16string> seen;
  for (int i = 0; i < languageCount(); ++i) {
    const std::u16string code = languageCode(i);
    EXPECT_EQ(code.size(), 3u) << i;
    EXPECT_TRUE(seen.insert(code).second) << i;
    if (code == u"zha") zha = i;
    if (code == u"chi") chi = i;
    if (code == u"zul") zul = i;
  }
  EXPECT_EQ(chi, zha + 1);
  EXPECT_EQ(zul, chi + 1);
  for (const char16_t* absent : {u"zho", u"nld", u"fra", u"him", u"afa", u"qaa"}) EXPECT_EQ(seen.count(absent), 0u);
  for (const char16_t* present : {u"mis", u"mul", u"und", u"ara"}) EXPECT_EQ(seen.count(present), 1u);
}

TEST(DppLanguageCodes, OutsideTheListIsEmpty) {
  EXPECT_EQ(languageCode(-1), u"");
  EXPECT_EQ(languageCode(languageCount()), u"");
}

}  // namespace
}  // namespace vorlan::dpp
