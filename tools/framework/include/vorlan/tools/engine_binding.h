#pragma once
// The tool side of the engine: libtrvcore.so is loaded at run time from the
// tool's own folder, one core is made with the engine log file, and the core
// is destroyed and the library unloaded when the last holder lets go.
#include <memory>
#include <string>

class TRVCore;

namespace vorlan::tools {

// Loads the engine library (folder/libtrvcore.so, or libtrvcore.so beside
// the running executable when folder is empty) and makes a core that logs
// to logFilePath; the log's folder is created when missing. Null when the
// library, its CreateCore export or the core cannot be had.
TRVCore* loadCore(const std::wstring& logFilePath, const std::string& folder = {});

// Destroys a core made by loadCore. The library is unloaded once no core
// made from it is left, so one release never pulls code from under another
// live core. Null does nothing.
void releaseCore(TRVCore* core);

using SharedCore = std::shared_ptr<TRVCore>;

// loadCore held in a shared pointer whose deleter is releaseCore; empty when
// no core could be made.
SharedCore loadSharedCore(const std::wstring& logFilePath, const std::string& folder = {});

}  // namespace vorlan::tools
