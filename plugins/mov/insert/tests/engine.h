#pragma once
// The engine of the test tree, as a tool loads it, and the factory exports
// of the plug-ins beside it.
#include <filesystem>
#include <string>

#include "trv/sdk.h"
#include "vorlan/core/dynamic_library.h"

namespace movinserttest {

struct Engine {
  vorlan::core::DynamicLibrary library{std::string(MOVINSERT_TEST_TREE) + "/libtrvcore.so"};
  vorlan::core::DynamicLibrary insert{std::string(MOVINSERT_TEST_TREE) + "/plugin/trvmovinsert.so"};
  vorlan::core::DynamicLibrary reader{std::string(MOVINSERT_TEST_TREE) + "/plugin/trvmovreader.so"};
  vorlan::core::DynamicLibrary editor{std::string(MOVINSERT_TEST_TREE) + "/plugin/trvmovmetadataeditor.so"};
  TRVCore* core = nullptr;
  Engine() {
    auto create = library.function<TRVCreateCoreFunction>(kCreateCoreExport);
    if (create != nullptr)
      create(&core, (std::filesystem::temp_directory_path() / "movinsert_engine.log").wstring().c_str());
  }
  ~Engine() {
    auto destroy = library.function<TRVDestroyCoreFunction>(kDestroyCoreExport);
    if (destroy != nullptr && core != nullptr) destroy(core);
  }
};

inline Engine& engine() {
  static Engine e;
  return e;
}
inline TRVCore* core() { return engine().core; }

}  // namespace movinserttest
