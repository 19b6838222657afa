#include "media_job_values.h"

#include <sstream>

#include <Poco/JSON/Array.h>

#include "vorlan/server/jobs/job_values.h"

namespace vorlan::server {

std::string jobFileOrParam(IJobWorker& worker, const Poco::JSON::Object& job,
                           std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (jobHasText(job, key)) return jobText(job, key);
  return normalizePath(worker.paramText("filename"));
}

std::optional<std::string> rootParam(IJobWorker& worker) {
  if (!worker.hasParam("root")) return std::nullopt;
  const std::string root = worker.paramText("root");
  if (root.empty()) return std::nullopt;
  return normalizePath(root);
}

std::string jobTextOr(const Poco::JSON::Object& job, const std::string& key, const std::string& fallback) {
  return job.has(key) ? jobText(job, key) : fallback;
}

std::string jobTextOrEmpty(const Poco::JSON::Object& job, const std::string& key) {
  return jobHasText(job, key) ? jobText(job, key) : std::string();
}

std::string jobTextCompact(const Poco::JSON::Object& job, const std::string& key) {
  const Poco::Dynamic::Var value = job.get(key);
  std::ostringstream out;
  if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
    value.extract<Poco::JSON::Array::Ptr>()->stringify(out, 0);
    return out.str();
  }
  if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
    value.extract<Poco::JSON::Object::Ptr>()->stringify(out, 0);
    return out.str();
  }
  return jobText(job, key);
}

std::string jobTextOrWhenEmpty(const Poco::JSON::Object& job, const std::string& key, const std::string& fallback) {
  const std::string text = jobTextOr(job, key, fallback);
  return text.empty() ? fallback : text;
}

void appendRoutes(const Poco::JSON::Object& job, std::vector<std::string>& args) {
  for (int i = 0; i < 16; ++i) {
    const std::string key = "route" + std::to_string(i);
    if (job.has(key)) args.push_back("--" + key + "=" + jobText(job, key));
  }
}

std::string folderOf(const std::string& file) { return parentFolder(normalizePath(file)); }

AudioSetup resolveAudioSetup(const Poco::JSON::Object& job, bool emptyTrackTypeIsMono) {
  AudioSetup setup;
  setup.settingsFile = jobTextOr(job, "audioExportFile", "");
  setup.channelCount = jobTextOrWhenEmpty(job, "channelCount", "asSource");
  setup.trackType = emptyTrackTypeIsMono ? jobTextOrWhenEmpty(job, "audioTrackType", "mono")
                                         : jobTextOr(job, "audioTrackType", "mono");
  if (jobText(job, "setupAudio") == "custom") {
    setup.settingsFile.clear();
  } else {
    setup.channelCount = "asSource";
    setup.trackType = "asSource";
  }
  return setup;
}

}  // namespace vorlan::server
