#pragma once
// The plug-in loader. It loads every library of the plug-in folder once,
// registers one factory per (kind, sub type) entry that a library lists,
// and makes objects by trying the factories of a key in registration order.
// Every object it makes receives the engine's logger as a property record.
#include <string>
#include <vector>

#include "trv/lib.h"
#include "trv/logger.h"
#include "trv/threads.h"

namespace vorlan::core {

// The library files of a folder in load order: regular files ending in
// ".so" (any case), sorted by name without regard to case, so that the
// first of two libraries registering one key is always the same. A missing
// folder gives none.
std::vector<std::string> pluginLibraryFiles(const std::string& folder);

// 2 for a null out or folder, 1 when memory runs out, else 0 with the loader
// (count 1) in *out, after the whole folder has been loaded.
TRVStatus createLibLoader(TRVLibLoader** out, const char* folder, TRVLogger* logger, TRVThreadPool* pool);

}  // namespace vorlan::core
