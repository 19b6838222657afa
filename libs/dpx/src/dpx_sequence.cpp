/*
 * Lists a folder's files by extension, in whatever order the file system yields them, and
 * separately sorts paths in place by UTF-16 code units.
 */
#include "vorlan/dpx/dpx_sequence.h"

#include <algorithm>
#include <filesystem>

#include "vorlan/common/text_encoding.h"

namespace vorlan::dpx {

std::vector<std::wstring> listFilesWithExtension(const std::wstring& folder, const std::wstring& extension) {
  namespace fs = std::filesystem;
  std::vector<std::wstring> files;
  std::error_code ec;
  // An unopenable folder gives an empty list; an error midway keeps the files found so far.
  // Neither is reported.
  for (fs::directory_iterator it(fs::path(toUtf8(folder)), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileError;
    if (!it->is_regular_file(fileError)) continue;
    const std::wstring name = fromUtf8(it->path().filename().string());
    const size_t dot = name.rfind(L'.');
    // The extension includes its dot and must match case too.
    if (dot == std::wstring::npos || name.substr(dot) != extension) continue;
    files.push_back(fromUtf8(it->path().string()));
  }
  return files;
}

void sortByUtf16(std::vector<std::wstring>& paths) {
  std::vector<std::pair<std::u16string, std::wstring>> keyed;
  keyed.reserve(paths.size());
  for (auto& p : paths) keyed.emplace_back(toUtf16(std::wstring_view(p)), std::move(p));
  // Surrogates make this differ from code point order: U+1F600 (D83D DE00) sorts before U+FF01.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i) paths[i] = std::move(keyed[i].second);
}

}  // namespace vorlan::dpx
