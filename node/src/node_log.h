#pragma once
// The node's log: one file per start day under the product folder, each line
// "YYYY/MM/DD HH:MM:SS file.cpp:LINE: message", written whole from any thread.
#include <sstream>
#include <string>

namespace vorlan::node {

// Opens <home>/Documents/Vorlan/logs/vnode/vnode<YYYY-MM-DD>.log for appending.
// On failure lines keep going to standard error and the reason is returned.
bool setupLog(std::string& error);

void writeLog(const char* file, int line, const std::string& message);

// Parts of one line, joined with one blank.
template <class... Parts>
std::string joinParts(const Parts&... parts) {
  std::ostringstream out;
  bool first = true;
  ((out << (first ? "" : " ") << parts, first = false), ...);
  return out.str();
}

}  // namespace vorlan::node

#define NODE_LOG(...) ::vorlan::node::writeLog(__FILE__, __LINE__, ::vorlan::node::joinParts(__VA_ARGS__))
