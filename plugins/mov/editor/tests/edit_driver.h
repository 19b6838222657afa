#pragma once
// The engine of the test tree and the editor plug-in beside it, driven as
// the metadata-editor job drives it.
#include <filesystem>
#include <functional>
#include <string>

#include "trv/glue/sample.h"
#include "trv/sdk.h"
#include "vorlan/core/dynamic_library.h"

namespace moveditdriver {

namespace fs = std::filesystem;

struct Engine {
  vorlan::core::DynamicLibrary library{std::string(MOVEDIT_TEST_TREE) + "/libtrvcore.so"};
  vorlan::core::DynamicLibrary editor{std::string(MOVEDIT_TEST_TREE) + "/plugin/trvmovmetadataeditor.so"};
  TRVCore* core = nullptr;
  Engine() {
    auto create = library.function<TRVCreateCoreFunction>(kCreateCoreExport);
    if (create != nullptr) create(&core, (fs::temp_directory_path() / "movedit_engine.log").wstring().c_str());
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

using Records = std::function<void(TRVFilter&)>;
using Create = std::function<TRVStatus(TRVFilter**, const wchar_t*)>;

// Runs an edit as the metadata-editor job does: the file info first, the
// settings, the space check, one sample, the end of the stream. The editor
// is the plug-in's, or one that create makes.
inline int32_t edit(const fs::path& file, const Records& records, TRVStatus* check = nullptr, Create create = {}) {
  if (!create) create = engine().editor.function<TRVStatus (*)(TRVFilter**, const wchar_t*)>("CreateEditor");
  TRVFileInfo* info = nullptr;
  if (!create || !engine().core || engine().core->createFileInfo(&info, file.wstring().c_str()) != kStatusOk)
    return -2;
  TRVFilter* editor = nullptr;
  if (create(&editor, file.wstring().c_str()) != kStatusOk) {
    info->release();
    return -3;
  }
  TRVProperty r = trv::makeProperty(kPropFileInfo);
  r.write(4, info);
  editor->setProperty(&r);
  records(*editor);
  const TRVStatus space = editor->process(nullptr);
  if (check) *check = space;
  TRVSample* sample = nullptr;
  trv::createSample(&sample, nullptr, nullptr, nullptr, nullptr, 0, 0, 1000, 0, 0);
  const int32_t status = int32_t(editor->process(sample));
  sample->release();
  editor->endOfStream(1, status);
  editor->release();
  info->release();
  return status;
}

}  // namespace moveditdriver
