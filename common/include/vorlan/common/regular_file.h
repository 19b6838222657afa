#pragma once
// Opening a source to read it, where the path may name anything: a named
// pipe would hold the open until some program opened it to write, and a
// device or a socket has no end to read to.
#include <string>

namespace vorlan {

// A descriptor (close-on-exec, blocking reads) of the regular file at the
// UTF-8 path, links followed; -1 when it cannot be opened or is no regular
// file. Never waits in the open.
int openRegularFile(const std::string& path);

}  // namespace vorlan
