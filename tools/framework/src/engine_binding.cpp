#include "vorlan/tools/engine_binding.h"

#include <filesystem>
#include <system_error>

#include "trv/core.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/dynamic_library.h"

namespace vorlan::tools {

namespace {

namespace fs = std::filesystem;

constexpr const char* kEngineLibrary = "libtrvcore.so";

// The loaded engine library and the number of cores made from it. Used from
// the tool's main thread only.
struct EngineModule {
  core::DynamicLibrary library;
  int liveCores = 0;
};

// Never destroyed: a tool that keeps its core to the end of the process
// must not have the engine's code unmapped under the engine's threads by a
// static destructor.
EngineModule& module() {
  static EngineModule* const instance = new EngineModule;
  return *instance;
}

std::string libraryPath(const std::string& folder) {
  if (!folder.empty()) return (fs::path(folder) / kEngineLibrary).string();
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(kEngineLibrary) : (self.parent_path() / kEngineLibrary).string();
}

void createLogFolder(const std::wstring& logFilePath) {
  const fs::path folder = fs::path(toUtf8(logFilePath)).parent_path();
  std::error_code ec;
  if (!folder.empty()) fs::create_directories(folder, ec);
}

}  // namespace

TRVCore* loadCore(const std::wstring& logFilePath, const std::string& folder) {
  EngineModule& engine = module();
  if (!engine.library.loaded()) {
    core::DynamicLibrary library(libraryPath(folder));
    if (!library.loaded()) return nullptr;
    engine.library = std::move(library);
  }
  const auto create = engine.library.function<TRVCreateCoreFunction>(kCreateCoreExport);
  if (!create) return nullptr;
  createLogFolder(logFilePath);
  TRVCore* core = nullptr;
  create(&core, logFilePath.c_str());
  if (core) ++engine.liveCores;
  return core;
}

void releaseCore(TRVCore* core) {
  EngineModule& engine = module();
  if (!core || !engine.library.loaded()) return;
  const auto destroy = engine.library.function<TRVDestroyCoreFunction>(kDestroyCoreExport);
  // Without DestroyCore the core lives on, and so must the code it runs.
  if (!destroy) return;
  destroy(core);
  if (--engine.liveCores <= 0) {
    engine.liveCores = 0;
    engine.library.unload();
  }
}

SharedCore loadSharedCore(const std::wstring& logFilePath, const std::string& folder) {
  TRVCore* core = loadCore(logFilePath, folder);
  if (!core) return {};
  return SharedCore(core, &releaseCore);
}

}  // namespace vorlan::tools
