#pragma once
// What the tool reads of an S3 service's XML answers: the text of the first
// element of a name (entities decoded), and the code and message of an
// <Error>. Answers are outside data: anything malformed reads as absent.
#include <optional>
#include <string>
#include <string_view>

namespace vorlan::s3 {

// Answers longer than this are refused unread.
inline constexpr size_t kMaxAnswerBytes = 1 << 20;

std::optional<std::string> elementText(std::string_view xml, std::string_view name);

// "Code: Message" of an <Error> answer; nullopt when the answer is none.
std::optional<std::string> errorText(std::string_view xml);

// True when the text has no control characters (and is not empty).
bool isPlainText(std::string_view text);

}  // namespace vorlan::s3
