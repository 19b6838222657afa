#pragma once
#include <exception>
#include <string>

namespace vorlan::server {

// The text of an exception for the log: the display text of the JSON and
// network library's exceptions (their name and message), what() otherwise.
std::string exceptionText(const std::exception& error);

}  // namespace vorlan::server
