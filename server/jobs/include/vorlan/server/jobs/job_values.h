#pragma once
// Reading a job's settings and turning paths into the form the tools take.
// Job values are read as text: a number as its decimal text, a JSON true as
// "true"; a yes-or-no setting counts only when its text is exactly "true".
// A missing or null value read as text raises the JSON library's
// "Can not convert empty value.".
#include <initializer_list>
#include <optional>
#include <string>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include "vorlan/server/jobs/job_worker.h"

namespace vorlan::server {

std::string jobText(const Poco::JSON::Object& job, const std::string& key);
// Present, not null, and its text is not empty.
bool jobHasText(const Poco::JSON::Object& job, const std::string& key);
// The first of keys whose value is missing or null: a job without it cannot
// run (a failed job, its owner told which setting it lacks).
std::optional<std::string> missingSetting(const Poco::JSON::Object& job, std::initializer_list<const char*> keys);
// Present and its text is exactly "true".
bool jobFlag(const Poco::JSON::Object& job, const std::string& key);
// The job's "id" in decimal digits, as the runner reads it ("01" and "+1"
// are 1): the key of the job's entry in the contract report.
std::string jobIdText(const Poco::JSON::Object& job);

// A path in the form the tools take: '/' separators, empty and "."
// components dropped, ".." resolved against the component before it, a
// leading "//" (a network path) and a final '/' kept. '\' is an ordinary
// character. windowsPathFromParam takes a parameter that must hold text
// (std::bad_variant_access otherwise); windowsPathFromVar a job value (an
// empty value raises "Can not convert empty value.").
std::string normalizePath(const std::string& path);
std::string windowsPathFromParam(const WorkerParamValue& value);
std::string windowsPathFromVar(const Poco::Dynamic::Var& value);

// The folder part of a path, ending with '/' ("" for a bare name).
std::string parentFolder(const std::string& path);
// A file's name without folder and without its last extension.
std::string reportFileName(const std::string& path);

// "%f" of a number (six decimals), independent of the locale.
std::string formatFixed6(double value);

// A copy that shares nothing with the original, nested values included.
Poco::JSON::Object deepCopy(const Poco::JSON::Object& object);

// The compact JSON text of an object.
std::string compactJson(const Poco::JSON::Object& object);

// JSON text that carries names, which are bytes: a byte that is no UTF-8
// comes as a udc80 to udcff escape (vorlan/common/json_text.h), and every
// string value, at any depth, holds the very bytes again (member names are
// read as the library reads them). Text without such an escape reads as the
// JSON library reads it; its exception is raised for text that is no JSON.
Poco::Dynamic::Var parseWithNameBytes(const std::string& text);

// One report line of a tool (the scanner's, the watch folder's) as its JSON
// object, read as above, so the next jobs get the file's own name. Raises
// the JSON library's exception for a line that is no JSON object.
Poco::JSON::Object::Ptr parseToolLine(const std::string& line);

}  // namespace vorlan::server
