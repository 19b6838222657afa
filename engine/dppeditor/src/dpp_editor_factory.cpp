#include "vorlan/dppeditor/dpp_editor_factory.h"

#include <new>

#include "vorlan/dppeditor/dpp_editor.h"
#include "vorlan/mxf/error.h"

namespace vorlan::dppedit {

TRVStatus createDppEditor(TRVDPPInfoEditor** out, TRVFilter* sink, uint32_t startOffset, uint32_t duration,
                          const std::filesystem::path& path) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  try {
    *out = new DppEditor(sink, startOffset, duration, path);
    return kStatusOk;
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  } catch (...) {
    return kStatusUnsupportedFile;
  }
}

}  // namespace vorlan::dppedit
