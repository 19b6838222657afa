#include "scenario.h"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "json_text.h"

namespace vorlan::node {
namespace {

std::array<std::string, kJobParamCount> makeKeys() {
  std::vector<std::string> keys = {
      "filename", "source", "type", "title", "id", "directory", "height", "width", "wrapper", "fps", "to",
      "subject", "endTimecode", "startTimecode", "namePattern", "targetDirectory", "override", "setupAudio",
      "fromStart", "toEnd", "recursive", "host", "password", "port", "template", "username", "episodetitle",
      "productionnumber", "seriestitle", "programmetitle", "address", "dvo", "exports", "rebuildDirectoryTree",
      "headFrame", "uri", "url", "domain", "audioExportFile", "cbr", "accessKey", "bucket", "region", "secretKey",
      "audioCodec", "backgroundColor", "bitrate", "burns", "codec", "color", "colorSpace", "location", "profile",
      "quality", "resolution", "tapeName", "timecodeSource", "sourceDirectory", "timecode", "insertaudio",
      "insertvideo", "insertcsaption", "channelCount", "insertTc", "tcSource", "audioTrackType"};
  for (int i = 0; i <= 16; ++i) keys.push_back("route" + std::to_string(i));
  for (const char* k : {"nameFilter", "date", "ip", "incEnabled", "increment", "presetFile", "preset",
                        "rootDirectory", "filenamePattern", "replaceAllExisingAudio", "crossfade"})
    keys.push_back(k);
  for (int i = 1; i <= 4; ++i) keys.push_back("cc" + std::to_string(i));
  for (int i = 1; i <= 6; ++i) keys.push_back("service" + std::to_string(i));
  for (const char* k : {"path", "team", "project", "makeCopy", "processFile", "lut", "lutPath", "dropFrame"})
    keys.push_back(k);
  if (keys.size() != kJobParamCount) throw std::logic_error("job key table");
  std::array<std::string, kJobParamCount> result;
  std::copy(keys.begin(), keys.end(), result.begin());
  return result;
}

// Values that never reach a log in the clear: the storage workers mask the
// access key as well as the secret key in their own command lines.
constexpr std::string_view kSecretKeys[] = {"password", "accessKey", "secretKey"};

bool isSecret(std::string_view key) {
  return std::find(std::begin(kSecretKeys), std::end(kSecretKeys), key) != std::end(kSecretKeys);
}

size_t keyIndex(std::string_view key) {
  const auto& keys = jobParamKeys();
  const auto it = std::find(keys.begin(), keys.end(), key);
  if (it == keys.end()) throw std::logic_error("not a job key: " + std::string(key));
  return static_cast<size_t>(it - keys.begin());
}

RouteList decodeRoutes(const Poco::JSON::Object& object, const std::string& key) {
  const Poco::Dynamic::Var value = object.get(key);
  if (value.isEmpty()) return std::nullopt;
  if (value.type() != typeid(Poco::JSON::Array::Ptr))
    throw std::runtime_error("json: cannot read \"" + key + "\": want an array of integers");
  std::vector<int32_t> ids;
  for (const Poco::Dynamic::Var& entry : *value.extract<Poco::JSON::Array::Ptr>()) {
    if (entry.isEmpty()) {
      ids.push_back(0);
      continue;
    }
    if (!entry.isInteger() || entry.isBoolean())
      throw std::runtime_error("json: cannot read \"" + key + "\": want an array of integers");
    int64_t id = 0;
    try {
      id = entry.convert<int64_t>();
    } catch (const Poco::Exception&) {
      id = std::numeric_limits<int64_t>::max();
    }
    if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max())
      throw std::runtime_error("json: cannot read \"" + key + "\": value out of range");
    ids.push_back(static_cast<int32_t>(id));
  }
  return ids;
}

Job decodeJob(const Poco::JSON::Object& object) {
  Job job;
  const auto& keys = jobParamKeys();
  for (size_t i = 0; i < kJobParamCount; ++i) readString(object, keys[i], job.params[i]);
  job.next = decodeRoutes(object, "next");
  job.nextAfterFail = decodeRoutes(object, "nextAfterFail");
  job.nextUnsuccess = decodeRoutes(object, "nextUnsuccess");
  return job;
}

template <class T, class Decode>
std::optional<std::vector<std::optional<T>>> decodeList(const Poco::JSON::Object& object, const std::string& key,
                                                        Decode decode) {
  const Poco::Dynamic::Var value = object.get(key);
  if (value.isEmpty()) return std::nullopt;
  if (value.type() != typeid(Poco::JSON::Array::Ptr))
    throw std::runtime_error("json: cannot read \"" + key + "\": want an array");
  std::vector<std::optional<T>> list;
  for (const Poco::Dynamic::Var& entry : *value.extract<Poco::JSON::Array::Ptr>()) {
    if (entry.isEmpty()) list.emplace_back();
    else list.emplace_back(decode(*asObject(entry, "\"" + key + "\" entry")));
  }
  return list;
}

std::string encodeRoutes(const RouteList& ids) {
  if (!ids) return "null";
  std::string out = "[";
  for (size_t i = 0; i < ids->size(); ++i) out += (i ? "," : "") + std::to_string((*ids)[i]);
  return out + "]";
}

// The objects and arrays of the scenario as encodeScenario writes it, which
// always writes the owner.
size_t writtenContainers(const Scenario& s) {
  size_t count = 2;
  if (s.jobs) {
    count += 1;
    for (const auto& job : *s.jobs)
      if (job) count += 1 + job->next.has_value() + job->nextAfterFail.has_value() + job->nextUnsuccess.has_value();
  }
  if (s.multinodeDevices) {
    count += 1;
    for (const auto& device : *s.multinodeDevices) count += device.has_value();
  }
  return count;
}

}  // namespace

const std::array<std::string, kJobParamCount>& jobParamKeys() {
  static const auto keys = makeKeys();
  return keys;
}

std::string& Job::param(std::string_view key) { return params[keyIndex(key)]; }
const std::string& Job::param(std::string_view key) const { return params[keyIndex(key)]; }

std::optional<int64_t> Job::number() const {
  const std::string& text = param("id");
  int64_t value = 0;
  // One sign at most: "+5" is 5, "+-5" is no number.
  const bool plus = !text.empty() && text[0] == '+';
  const char* begin = text.data() + (plus ? 1 : 0);
  if (plus && text.size() > 1 && text[1] == '-') return std::nullopt;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Job* Scenario::findJob(int64_t id) {
  if (!jobs) return nullptr;
  for (auto& job : *jobs)
    if (job && job->number() == id) return &*job;
  return nullptr;
}

const Job* Scenario::findJob(int64_t id) const { return const_cast<Scenario*>(this)->findJob(id); }

Scenario decodeScenario(std::string_view body) {
  const Poco::JSON::Object::Ptr object = asObject(parseFirstValue(body), "scenario");
  Scenario s;
  readInteger(*object, "contractId", s.contractId);
  readString(*object, "contractName", s.contractName);
  readString(*object, "logPrefix", s.logPrefix);
  readInteger(*object, "firstJobId", s.firstJobId);
  s.jobs = decodeList<Job>(*object, "jobs", decodeJob);
  s.multinodeDevices = decodeList<MultinodeDeviceData>(*object, "multinodeDevices", [](const Poco::JSON::Object& o) {
    MultinodeDeviceData d;
    readString(o, "name", d.name);
    readString(o, "address", d.address);
    readInteger(o, "port", d.port);
    return d;
  });
  const Poco::Dynamic::Var owner = object->get("owner");
  if (!owner.isEmpty()) {
    const Poco::JSON::Object::Ptr o = asObject(owner, "\"owner\"");
    readString(*o, "ip", s.owner.ip);
    readInteger(*o, "port", s.owner.port);
    readString(*o, "http", s.owner.http);
    readString(*o, "UUID", s.owner.uuid);
  }
  // What the node writes it must read back.
  if (writtenContainers(s) > kMaxJsonContainers)
    throw std::runtime_error("scenario holds more than " + std::to_string(kMaxJsonContainers) + " objects and arrays");
  return s;
}

std::string encodeJob(const Job& job, bool maskSecrets) {
  const auto& keys = jobParamKeys();
  std::string out = "{";
  for (size_t i = 0; i < kJobParamCount; ++i) {
    const bool masked = maskSecrets && isSecret(keys[i]) && !job.params[i].empty();
    // A file name the node was given may hold bytes that are no UTF-8:
    // they go as the server reads them back.
    out += (i ? "," : "") + jsonQuote(keys[i]) + ":" +
           jsonQuote(masked ? "****" : job.params[i], StrayBytes::lowSurrogates);
  }
  out += ",\"next\":" + encodeRoutes(job.next);
  out += ",\"nextAfterFail\":" + encodeRoutes(job.nextAfterFail);
  out += ",\"nextUnsuccess\":" + encodeRoutes(job.nextUnsuccess);
  return out + "}";
}

std::string encodeScenario(const Scenario& s, bool maskSecrets) {
  std::string out = "{\"contractId\":" + std::to_string(s.contractId);
  out += ",\"contractName\":" + jsonQuote(s.contractName);
  out += ",\"logPrefix\":" + jsonQuote(s.logPrefix);
  out += ",\"firstJobId\":" + std::to_string(s.firstJobId);
  out += ",\"jobs\":";
  if (!s.jobs) {
    out += "null";
  } else {
    out += "[";
    for (size_t i = 0; i < s.jobs->size(); ++i)
      out += (i ? "," : "") + ((*s.jobs)[i] ? encodeJob(*(*s.jobs)[i], maskSecrets) : std::string("null"));
    out += "]";
  }
  out += ",\"multinodeDevices\":";
  if (!s.multinodeDevices) {
    out += "null";
  } else {
    out += "[";
    for (size_t i = 0; i < s.multinodeDevices->size(); ++i) {
      const auto& d = (*s.multinodeDevices)[i];
      out += i ? "," : "";
      out += d ? "{\"name\":" + jsonQuote(d->name) + ",\"address\":" + jsonQuote(d->address) +
                     ",\"port\":" + std::to_string(d->port) + "}"
               : std::string("null");
    }
    out += "]";
  }
  out += ",\"owner\":{\"ip\":" + jsonQuote(s.owner.ip) + ",\"port\":" + std::to_string(s.owner.port) +
         ",\"http\":" + jsonQuote(s.owner.http) + ",\"UUID\":" + jsonQuote(s.owner.uuid) + "}";
  return out + "}";
}

}  // namespace vorlan::node
