// The library's entry points: the file info and the reader of RED clips
// over the R3D layer found at run time.
#include <mutex>
#include <new>

#include "r3d_file_info.h"
#include "r3d_layer.h"
#include "r3d_parser.h"
#include "trv/glue/lib_info.h"
#include "vorlan/sdklayer/layer_library.h"

namespace {

struct Library {
  const VorlanR3dApi* api = nullptr;
  bool initialised = false;
};

// The layer is found and set up once for the process.
const Library& library() {
  static Library state;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    const vorlan::sdklayer::LayerSearch search{"libvorlan_r3d_layer.so", {"VORLAN_R3D_LAYER_DIR", "R3DSDKPATH"},
                                               VORLAN_R3D_LAYER_ENTRY};
    auto* api = static_cast<const VorlanR3dApi*>(vorlan::sdklayer::loadLayer(search, &state));
    if (api != nullptr && api->version == VORLAN_R3D_LAYER_VERSION && api->size >= sizeof(VorlanR3dApi)) {
      state.api = api;
      state.initialised = api->initialize(".", 1) == 0;
    }
  });
  return state;
}

bool initialise() { return library().initialised; }

}  // namespace

TRV_EXPORT TRVStatus CreateLibInfo(TRVLibInfo** out) {
  return trv::createLibInfoFor(out, "trvr3dreader", &initialise);
}

TRV_EXPORT TRVStatus CreateFileInfo(TRVFileInfo** out, const wchar_t* path) {
  if (out == nullptr || path == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  if (!library().initialised) return kStatusNotInitialized;
  *out = new (std::nothrow) vorlan::r3dreader::R3DFileInfo(*library().api);
  return *out == nullptr ? kStatusOutOfMemory : kStatusOk;
}

TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t* path) {
  if (out == nullptr || path == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  if (!library().initialised) return kStatusNotInitialized;
  try {
    auto* reader = new (std::nothrow) vorlan::r3dreader::R3DParser(*library().api);
    if (reader == nullptr) return kStatusOutOfMemory;
    if (reader->open(path) != kStatusOk) {
      reader->release();
      return kStatusUnsupportedFile;
    }
    *out = reader;
    return kStatusOk;
  } catch (...) {
    return kStatusOutOfMemory;
  }
}
