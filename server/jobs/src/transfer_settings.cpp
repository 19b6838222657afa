/*
 * Looks up one value in the JSON file service.conf. The file is read again on each call, so an
 * edit takes effect at the next lookup.
 */
#include "vorlan/server/jobs/transfer_settings.h"

#include <fstream>
#include <sstream>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "vorlan/common/app_data_folder.h"

namespace vorlan::server {

std::string transferSetting(const std::string& key) {
  std::ifstream in(vorlan::appDataFolder() + "service.conf", std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  try {
    Poco::JSON::Parser parser;
    const auto settings = parser.parse(text.str()).extract<Poco::JSON::Object::Ptr>();
    // A missing key and a JSON null both give "", so callers cannot tell them from an empty
    // setting.
    if (!settings || !settings->has(key) || settings->get(key).isEmpty()) return "";
    return settings->get(key).convert<std::string>();
  } catch (const std::exception&) {
    return "";  // a file the server cannot read gives no settings
  }
}

}  // namespace vorlan::server
