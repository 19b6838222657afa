/*
 * Builds the variable name for a tool option: after the prefix, "dry-run" becomes DRY_RUN, and
 * "dry_run" gives the same name.
 */
#include "vorlan/common/tool_option_env.h"

namespace vorlan {

std::string toolOptionVariable(std::string_view optionName) {
  std::string name(kToolOptionVariablePrefix);
  for (const char c : optionName) {
    if (c >= 'a' && c <= 'z') name += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
    else name += '_';
  }
  return name;
}

}  // namespace vorlan
