#pragma once
// Finds a layer library by its file name and returns the table its entry
// function gives. The folders tried, in order: those named by the given
// environment variables, then the folder of the module that holds
// ownAddress (the plug-in's own folder). The library stays loaded for the
// process once found.
#include <initializer_list>
#include <string>

namespace vorlan::sdklayer {

struct LayerSearch {
  const char* fileName;                        // e.g. "libvorlan_ndi_layer.so"
  std::initializer_list<const char*> envVars;  // folders named in the environment
  const char* entry;                           // exported function returning the table
};

// The table, or null when no folder holds a library with the entry. where
// (may be null) receives the path that was loaded.
const void* loadLayer(const LayerSearch& search, const void* ownAddress, std::string* where = nullptr);

// The folder of the module holding address, with a trailing "/"; "" when unknown.
std::string moduleFolder(const void* address);

}  // namespace vorlan::sdklayer
