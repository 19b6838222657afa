#pragma once
// JSON string text as the tools write it: the quote, the backslash, the
// slash and control characters (DEL among them) are escaped, UTF-8 is
// copied as it is, and a byte that is no part of UTF-8 is written as the
// Latin-1 character of that value (a u00XX escape), so that every reader can
// parse a text made of file names, which are bytes.
#include <string>
#include <string_view>

namespace vorlan {

// The text as a JSON string, its quotes included.
std::string jsonString(std::string_view text);
// The same text at the end of out.
void appendJsonString(std::string_view text, std::string& out);
// The string's text between its quotes. Texts split after an ASCII byte
// give the same text piece by piece as whole.
void appendJsonText(std::string_view text, std::string& out);
// JSON text another writer made, its strings' bytes copied as they came:
// every byte that is no part of UTF-8 (which lies inside a string, the
// rest being ASCII) becomes the Latin-1 character of its value, as above.
std::string withUtf8Escapes(std::string_view json);

}  // namespace vorlan
