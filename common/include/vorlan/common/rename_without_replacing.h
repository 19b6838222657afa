#pragma once
// Gives a finished file its name only when nothing has that name yet: a
// plain rename would put the file over one that is there.
#include <string>

namespace vorlan {

// Renames from (a file or a folder) to to unless to exists; 0, or the error
// (EEXIST when the name is taken, from left as it was). On a file system
// without the no-replace rename a second link claims a file's name; on one
// without links an empty file does, and an empty folder a folder's, which
// the rename then replaces.
int renameWithoutReplacing(const std::string& from, const std::string& to);

}  // namespace vorlan
