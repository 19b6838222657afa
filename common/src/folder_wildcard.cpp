/*
 * Matches a whole name against a pattern of "*" and "?" without regard to case, on decoded
 * characters rather than UTF-8 bytes.
 */
#include "vorlan/common/folder_wildcard.h"

#include <cwctype>

#include "vorlan/common/text_encoding.h"

namespace vorlan {

bool folderWildcardMatches(const std::string& patternText, const std::string& nameText) {
  const std::wstring pattern = fromUtf8(patternText), name = fromUtf8(nameText);
  const auto same = [](wchar_t a, wchar_t b) {
    return a == b || std::towlower(static_cast<wint_t>(a)) == std::towlower(static_cast<wint_t>(b));
  };
  size_t p = 0, n = 0;
  // The last "*" and where the run it stands for ends so far.
  size_t star = std::wstring::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::wstring::npos) {
      // On a mismatch the last star takes one more character and matching restarts after it: "*ab"
      // on "aab" fails at the second "a", then matches from there.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

}  // namespace vorlan
