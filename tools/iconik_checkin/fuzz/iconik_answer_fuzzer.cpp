// Any bytes as an iconik answer: read into texts, ids, a domain id and
// https addresses, or refused with an exception, never a fault; an id that
// is read stays one path element and an address is https with a host.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "iconik_answers.h"

namespace {

void checkId(const std::string& id) {
  const bool unfit = id.empty() || id == "." || id == ".." || std::any_of(id.begin(), id.end(), [](unsigned char c) {
                       return c <= 0x20 || c == 0x7F || c == '/' || c == '?' || c == '#' || c == '%';
                     });
  if (unfit) __builtin_trap();
}

void checkAddress(const std::string& text) {
  try {
    const Poco::URI uri = vorlan::iconik::httpsAddress(text, "the address");
    if (uri.getScheme() != "https" || uri.getHost().empty()) __builtin_trap();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  checkAddress(body);
  vorlan::iconik::isToken(body);
  Poco::JSON::Object::Ptr answer;
  try {
    answer = vorlan::iconik::answerObject(body);
  } catch (const std::exception&) {
    return 0;
  }
  for (const char* key : {"app_id", "token", "id", "storage_id", "upload_method", "upload_url"}) {
    try {
      vorlan::iconik::textMember(*answer, key);
    } catch (const std::exception&) {
    }
    try {
      checkId(vorlan::iconik::idMember(*answer, key));
    } catch (const std::exception&) {
    }
  }
  try {
    checkAddress(vorlan::iconik::textMember(*answer, "upload_url"));
  } catch (const std::exception&) {
  }
  try {
    vorlan::iconik::domainIdOf(*answer, "studio");
  } catch (const std::exception&) {
  }
  return 0;
}
