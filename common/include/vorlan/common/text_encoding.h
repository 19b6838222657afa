#pragma once
// Conversions at the file-system and file-format boundaries. The SDK passes
// paths as wchar_t (UTF-32 here); the file system takes UTF-8; some file
// formats store UTF-16. Wide text and UTF-8 convert both ways without loss
// for every byte string: a byte that is no part of valid UTF-8 becomes one of
// U+DC80..U+DCFF and comes back as the same byte, so every file name the
// system has can be opened. In the UTF-16 forms invalid input is replaced by
// U+FFFD. Nothing is dropped silently or read past its end.
#include <string>
#include <string_view>

namespace vorlan {

std::string toUtf8(std::wstring_view wide);
std::wstring fromUtf8(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
std::u16string toUtf16(std::string_view utf8);
std::u16string toUtf16(std::wstring_view wide);
std::wstring fromUtf16(std::u16string_view utf16);

// The length of the well-formed UTF-8 sequence at the start of text (an
// ASCII byte is a sequence of one); 0 when it starts with none: a stray
// continuation byte, an overlong form, a surrogate, a code past U+10FFFF or
// a sequence cut short.
size_t utf8SequenceLength(std::string_view text);

// The text as UTF-8: well-formed UTF-8 as it is, every byte that is no part
// of it (a file name's own) as the Latin-1 character of its value.
std::string strayBytesAsLatin1(std::string_view text);

// The first `bytes` bytes of `text` at most, cut at the end of a UTF-8
// character (text that is not UTF-8 is cut between its bytes).
std::string cutUtf8(std::string_view text, size_t bytes);

// How many of the first `units` UTF-16 units of `text` (all of them when it
// is shorter) to keep so that a cut does not part a surrogate pair.
size_t utf16CutLength(std::u16string_view text, size_t units);

// A wchar_t path, possibly null, as UTF-8 (null gives "").
std::string pathToUtf8(const wchar_t* path);

}  // namespace vorlan
