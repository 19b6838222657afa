#pragma once
// The files of a DPX sequence: the regular files of one folder whose
// extension is exactly ".dpx".
#include <string>
#include <vector>

namespace vorlan::dpx {

// In directory order; an unreadable folder gives no files.
std::vector<std::wstring> listFilesWithExtension(const std::wstring& folder, const std::wstring& extension);
// Ascending by full path in UTF-16 code-unit order, a prefix first.
void sortByUtf16(std::vector<std::wstring>& paths);

}  // namespace vorlan::dpx
