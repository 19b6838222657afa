#pragma once
// Secrets pass from the server to a tool in the tool's environment, never on
// its command line (which every local user can read). An option "secret_key"
// travels as the variable VORLAN_OPT_SECRET_KEY: the option's name in
// capitals, every character that is no letter or digit as '_'.
#include <string>
#include <string_view>

namespace vorlan {

inline constexpr std::string_view kToolOptionVariablePrefix = "VORLAN_OPT_";

std::string toolOptionVariable(std::string_view optionName);

}  // namespace vorlan
