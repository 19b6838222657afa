#include "vorlan/server/log/credential_mask.h"

#include <array>
#include <cctype>

namespace vorlan::server {
namespace {

constexpr std::array<std::string_view, 5> kCredentialWords = {"password", "passwd", "secret", "token",
                                                              "accesskey"};

std::string normalized(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

bool isCredentialName(std::string_view name) {
  const std::string n = normalized(name);
  for (std::string_view word : kCredentialWords)
    if (n.find(word) != std::string::npos) return true;
  return false;
}

std::vector<std::string> maskArguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  bool maskNext = false;
  for (const std::string& arg : args) {
    if (maskNext) {
      out.emplace_back(kCredentialMask);
      maskNext = false;
      continue;
    }
    const auto eq = arg.find('=');
    if (eq != std::string::npos) {
      out.push_back(isCredentialName(arg.substr(0, eq)) ? arg.substr(0, eq + 1) + std::string(kCredentialMask)
                                                         : arg);
    } else {
      maskNext = !arg.empty() && arg[0] == '-' && isCredentialName(arg);
      out.push_back(arg);
    }
  }
  return out;
}

}  // namespace vorlan::server
