/*
 * The validators test their rules in order and stop at the first one broken, so the reason names a
 * single problem even when several exist. A null, or a value of another type, counts as a missing
 * field.
 */
#include "request_validators.h"

namespace vorlan::server {
namespace {

bool isString(const Poco::JSON::Object& o, const std::string& key) {
  return o.has(key) && !o.isNull(key) && o.get(key).isString();
}

// A JSON number: true and false are no numbers, though the library counts them.
bool isNumber(const Poco::JSON::Object& o, const std::string& key) {
  return o.has(key) && !o.isNull(key) && o.get(key).isNumeric() && !o.get(key).isBoolean();
}

bool fail(std::string& reason, const char* text) {
  reason = text;
  return false;
}

}  // namespace

bool validateTrimRequest(const Poco::JSON::Object& request, std::string& reason) {
  if (!isString(request, "source")) return fail(reason, "source is required");
  // Each end is judged alone, so the forms may be mixed: a numeric inPoint with a text endTimecode
  // passes. An empty string also counts as given.
  const bool hasStart = isNumber(request, "inPoint") || isString(request, "startTimecode");
  const bool hasEnd = isNumber(request, "outPoint") || isString(request, "endTimecode");
  if (!hasStart || !hasEnd) return fail(reason, "inPoint and outPoint or startTimecode and endTimecode are required");
  if (!isString(request, "target")) return fail(reason, "target is required");
  reason = "OK";
  return true;
}

bool validateFileInfoRequest(const Poco::JSON::Object& request, std::string& reason) {
  if (!isString(request, "filename")) return fail(reason, "filename is required");
  reason = "OK";
  return true;
}

}  // namespace vorlan::server
