#pragma once
// What the media workers read alike from their job and their parameters:
// the file they work on, the root folder, the route options and the audio
// settings of the tools that remap audio.
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>

#include "vorlan/server/jobs/job_worker.h"

namespace vorlan::server {

// The first of the job's keys that holds a non-empty text, unchanged; else
// the "filename" parameter in path form (a missing or non-text parameter
// raises std::bad_variant_access).
std::string jobFileOrParam(IJobWorker& worker, const Poco::JSON::Object& job,
                           std::initializer_list<const char*> keys);

// The "root" parameter in path form when it is present and not empty (a
// non-text value raises std::bad_variant_access).
std::optional<std::string> rootParam(IJobWorker& worker);

// The job's text under `key` when the key is present (a null value raises
// "Can not convert empty value."), else `fallback`.
std::string jobTextOr(const Poco::JSON::Object& job, const std::string& key, const std::string& fallback);
// The job's text under `key`; an array or an object as its compact JSON.
std::string jobTextCompact(const Poco::JSON::Object& job, const std::string& key);
// As jobTextOr, and an empty text also gives `fallback`.
std::string jobTextOrWhenEmpty(const Poco::JSON::Object& job, const std::string& key, const std::string& fallback);
// The job's text under `key`, "" when it is missing or null too: for a
// report entry, made for a job that failed for want of its settings.
std::string jobTextOrEmpty(const Poco::JSON::Object& job, const std::string& key);

// "--route<i>=<value>" for each of "route0" … "route15" the job holds, in
// that order.
void appendRoutes(const Poco::JSON::Object& job, std::vector<std::string>& args);

// The folder that holds a file, in path form with a trailing '/'.
std::string folderOf(const std::string& file);

// The audio options of the transcoder and the rewrap tool: "custom" in
// "setupAudio" keeps the channel count and track type and drops the
// settings file; anything else keeps the file and takes both from the
// source.
struct AudioSetup {
  std::string settingsFile;
  std::string channelCount;
  std::string trackType;
};
AudioSetup resolveAudioSetup(const Poco::JSON::Object& job, bool emptyTrackTypeIsMono);

}  // namespace vorlan::server
