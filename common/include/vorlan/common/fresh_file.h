#pragma once
// Making the file a writer fills under a partial name. Such a name can be
// foreseen by anyone who writes to the target's folder: what stands there
// (a link to another file, a second name of one, a stale partial) is taken
// away, never written through, and the file is made anew, so no file but
// the one this process made gets the bytes.
#include <string>

namespace vorlan {

// A descriptor (close-on-exec, read and write) of a new, empty regular file
// at the UTF-8 path; -1 with errno set when the name cannot be cleared (a
// folder is there) or something took it again before the file was made. A
// device or a pipe at the path is opened as it is: the bytes go to it.
int createFreshFile(const std::string& path);

}  // namespace vorlan
