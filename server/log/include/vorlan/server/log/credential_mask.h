#pragma once
// Credentials never reach the log in the clear. A name is a credential name
// when, lower-cased and with '-', '_' and '.' removed, it contains
// "password", "passwd", "secret", "token" or "accesskey".
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::server {

inline constexpr std::string_view kCredentialMask = "********";

bool isCredentialName(std::string_view name);

// The arguments as they may be logged: "name=value" with a credential name
// becomes "name=********"; an option without '=' that names a credential
// ("--password", "-token") masks the argument that follows it.
std::vector<std::string> maskArguments(const std::vector<std::string>& args);

}  // namespace vorlan::server
