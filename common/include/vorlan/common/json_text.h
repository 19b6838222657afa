#pragma once
// JSON string text as the tools write it: the quote, the backslash, the
// slash and control characters (DEL among them) are escaped, UTF-8 is
// copied as it is, and a byte that is no part of UTF-8 is written as the
// Latin-1 character of that value (a u00XX escape), so that every reader can
// parse a text made of file names, which are bytes.
#include <string>
#include <string_view>

namespace vorlan {

// How a byte that is no part of UTF-8 is written in a JSON string.
enum class StrayBytes {
  // As the Latin-1 character of its value (a u00XX escape): every reader
  // takes it, but reads the name's UTF-8 spelling, another name.
  latin1,
  // As the code point U+DC00 plus the byte (a udcXX escape, XX 80 to ff),
  // the form wide paths give such a byte (text_encoding.h): the lines that
  // carry file names on to the server, which reads them back to the very
  // bytes (withStrayBytesMarked below). Valid UTF-8 is written as above.
  lowSurrogates,
};

// The text as a JSON string, its quotes included.
std::string jsonString(std::string_view text, StrayBytes stray = StrayBytes::latin1);
// The same text at the end of out.
void appendJsonString(std::string_view text, std::string& out, StrayBytes stray = StrayBytes::latin1);
// The string's text between its quotes. Texts split after an ASCII byte
// give the same text piece by piece as whole.
void appendJsonText(std::string_view text, std::string& out, StrayBytes stray = StrayBytes::latin1);
// JSON text another writer made, its strings' bytes copied as they came:
// every byte that is no part of UTF-8 (which lies inside a string, the
// rest being ASCII) becomes an escape of the given form, as above.
std::string withUtf8Escapes(std::string_view json, StrayBytes stray = StrayBytes::latin1);

// Reading names written with StrayBytes::lowSurrogates through a JSON
// parser that refuses a lone surrogate (POCO's does) and gives UTF-8 only:
// withStrayBytesMarked gives the JSON text with every udc80 to udcff escape
// that is not the second half of a pair as a u0000 escape followed by the
// byte's two hex digits, and every u0000 escape as one followed by "00";
// restoredStrayBytes turns each NUL and two hex digits of a string the
// parser read from it back into that byte. A file name holds no NUL, so
// the marks are the escapes' alone, and the pair gives every string back.
std::string withStrayBytesMarked(std::string_view json);
std::string restoredStrayBytes(std::string_view text);

}  // namespace vorlan
