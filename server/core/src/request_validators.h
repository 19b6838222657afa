#pragma once
// Checks of the single-job request objects; `reason` is "OK" or the first
// failed rule's text.
#include <string>

#include <Poco/JSON/Object.h>

namespace vorlan::server {

bool validateTrimRequest(const Poco::JSON::Object& request, std::string& reason);
bool validateFileInfoRequest(const Poco::JSON::Object& request, std::string& reason);

}  // namespace vorlan::server
