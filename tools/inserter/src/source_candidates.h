#pragma once
// The sources of an insert found in a source folder: the entries whose names
// match a pattern ("*" and "?" as wildcards), in name order, and of those
// the ones the file-info tool reads and that are no MXF OP-Atom files.
#include <string>
#include <vector>

namespace vorlan::tools {

// folder + "/" + name for every entry of folder whose name matches pattern
// (a folder search's wildcards, letter case ignored), sorted by name;
// none when the folder cannot be read.
std::vector<std::string> listMatchingFiles(const std::string& folder, const std::string& pattern);

// The entries the file-info tool reads (exit status 0) whose wrapper is not
// MXF OP-Atom (4), in their order. Throws when the tool cannot be run or its
// report is no JSON object.
std::vector<std::string> filterSourceCandidates(const std::vector<std::string>& entries);

}  // namespace vorlan::tools
