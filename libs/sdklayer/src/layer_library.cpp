/*
 * Collects candidate folders, loads the library from each in turn and stops at the first whose
 * entry function returns a table. A folder that fails at any step is passed over, so a null result
 * doesn't tell which step failed. moduleFolder supplies the last candidate.
 */
#include "vorlan/sdklayer/layer_library.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace vorlan::sdklayer {

std::string moduleFolder(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  // Symbolic links are resolved, so the folder is that of the real file; if that fails, the
  // loader's own name for it is used.
  const std::string path = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const void* loadLayer(const LayerSearch& search, const void* ownAddress, std::string* where) {
  std::vector<std::string> folders;
  for (const char* name : search.envVars) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      std::string folder = value;
      if (folder.back() != '/') folder += '/';
      folders.push_back(folder);
    }
  }
  const std::string own = moduleFolder(ownAddress);
  if (!own.empty()) folders.push_back(own);
  for (const std::string& folder : folders) {
    const std::string path = folder + search.fileName;
    // A layer stays mapped for the process: its threads and one-time state
    // are never unloaded from under it.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) continue;
    using Entry = const void* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(module, search.entry));
    const void* table = entry != nullptr ? entry() : nullptr;
    if (table != nullptr) {
      if (where != nullptr) *where = path;
      return table;
    }
    // With RTLD_NODELETE this gives back the handle but leaves the library mapped.
    dlclose(module);
  }
  return nullptr;
}

}  // namespace vorlan::sdklayer
