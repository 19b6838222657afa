#include "trv/glue/sequence_files.h"

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "vorlan/common/text_encoding.h"

namespace trv {

using vorlan::fromUtf8;
using vorlan::toUtf16;
using vorlan::toUtf8;

namespace {

// A path split round the number of its file name: the text before the
// digits, the digits without leading zeros, the text after them.
struct SortKey {
  std::u16string before;
  bool numbered = false;
  std::u16string digits;
  std::u16string after;
  std::u16string path;
};

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

SortKey keyOf(const std::wstring& path) {
  SortKey k;
  k.path = toUtf16(std::wstring_view(path));
  const size_t slash = k.path.rfind(u'/');
  const size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
  size_t end = k.path.rfind(u'.');
  if (end == std::u16string::npos || end < nameStart) end = k.path.size();
  size_t last = end;
  while (last > nameStart && !isDigit(k.path[last - 1])) --last;
  size_t first = last;
  while (first > nameStart && isDigit(k.path[first - 1])) --first;
  if (first == last) {
    k.before = k.path;
    return k;
  }
  k.numbered = true;
  k.before = k.path.substr(0, first);
  size_t significant = first;
  while (significant + 1 < last && k.path[significant] == u'0') ++significant;
  k.digits = k.path.substr(significant, last - significant);
  k.after = k.path.substr(last);
  return k;
}

// One lexicographic key, so the order is total: the name's text round its
// number, then the number's value, then the whole path.
bool inFrameOrder(const SortKey& a, const SortKey& b) {
  const size_t aDigits = a.digits.size(), bDigits = b.digits.size();
  return std::tie(a.before, a.after, a.numbered, aDigits, a.digits, a.path) <
         std::tie(b.before, b.after, b.numbered, bDigits, b.digits, b.path);
}

}  // namespace

std::vector<std::wstring> listFilesWithExtension(const std::wstring& folder, const std::wstring& extension) {
  namespace fs = std::filesystem;
  std::vector<std::wstring> files;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(toUtf8(folder)), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileError;
    if (!it->is_regular_file(fileError)) continue;
    const std::wstring name = fromUtf8(it->path().filename().string());
    const size_t dot = name.rfind(L'.');
    // A name that is only the extension (".tif") is a hidden file without one.
    if (dot == std::wstring::npos || dot == 0 || name.substr(dot) != extension) continue;
    files.push_back(fromUtf8(it->path().string()));
  }
  return files;
}

void sortSequencePaths(std::vector<std::wstring>& paths) {
  std::vector<std::pair<SortKey, std::wstring>> keyed;
  keyed.reserve(paths.size());
  for (auto& p : paths) keyed.emplace_back(keyOf(p), std::move(p));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return inFrameOrder(a.first, b.first); });
  for (size_t i = 0; i < keyed.size(); ++i) paths[i] = std::move(keyed[i].second);
}

std::vector<std::wstring> listSequenceFiles(const std::wstring& folder, const std::wstring& extension) {
  std::vector<std::wstring> files = listFilesWithExtension(folder, extension);
  sortSequencePaths(files);
  return files;
}

}  // namespace trv
