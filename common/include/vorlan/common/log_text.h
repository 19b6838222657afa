#pragma once
// Text from outside (contract values, request bodies, tool output) goes into
// log lines with its control characters escaped, so that it cannot end a
// line and forge the next one: CR and LF as \r and \n, every other control
// character (the tab excepted) and DEL as \xHH.
#include <string>
#include <string_view>

namespace vorlan {

std::string escapeControlCharacters(std::string_view text);

// True when the text holds a control character (the tab included) or DEL:
// text that must stay on one line of a header or a name.
bool hasControlCharacters(std::string_view text);

}  // namespace vorlan
