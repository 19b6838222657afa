#pragma once
// The log line of the self-contained transfer tools on standard error:
// "YYYY/MM/DD HH:MM:SS text" in local time. Control characters of the text
// (which may come from a server's answer) are shown as '?', so that no
// answer can forge lines of its own.
#include <string>

namespace vorlan::dash {

void logLine(const std::string& text);

}  // namespace vorlan::dash
