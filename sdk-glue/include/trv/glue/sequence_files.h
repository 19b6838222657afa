// The files of an image sequence: the regular files of one folder with one
// extension, in frame order.
#pragma once

#include <string>
#include <vector>

namespace trv {

// The folder's regular files whose extension (from the last ".", which
// must not begin the name) is exactly `extension`, in directory order; an
// unreadable folder gives none.
std::vector<std::wstring> listFilesWithExtension(const std::wstring& folder, const std::wstring& extension);

// Frame order: names that differ only in the number they carry (the last
// run of digits before the extension, as FFmpeg's "%d" and "%05d" names
// do) by that number's value; names without a number by full path in
// UTF-16 code-unit order, a prefix first.
void sortSequencePaths(std::vector<std::wstring>& paths);

// listFilesWithExtension in frame order.
std::vector<std::wstring> listSequenceFiles(const std::wstring& folder, const std::wstring& extension);

}  // namespace trv
