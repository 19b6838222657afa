#pragma once
// What the engine's file info says about one media file, as the file-info
// tool reports it: the JSON form (45 members in key order), the XML form,
// and the two small objects that share the JSON layout.
#include <string>

class TRVFileInfo;

namespace vorlan::fileinfo {

std::string jsonReport(TRVFileInfo& info);
std::string xmlReport(TRVFileInfo& info);

// {"errorCode": 1, "message": "getFileInfo error"}
std::string errorReport();
// {"errorCode": 18, "message": "cannot write <path>"}: the XML form could
// not be put in place.
std::string writeErrorReport(const std::string& path);
// {"value": 1000} when the path exists, {"value": 0} when it does not.
std::string checkReport(bool exists);

}  // namespace vorlan::fileinfo
