// The library's entry points: the NDI reader over the NDI layer found at
// run time, and the one source finder all its readers share.
#include <memory>
#include <mutex>
#include <new>

#include "ndi_finder.h"
#include "ndi_layer.h"
#include "ndi_reader.h"
#include "trv/glue/lib_info.h"
#include "vorlan/sdklayer/layer_library.h"

namespace {

// api and initialised are written once during loading and read without the mutex afterwards; lock
// guards the creation of finder.
struct Library {
  const VorlanNdiApi* api = nullptr;
  bool initialised = false;
  std::mutex lock;
  std::unique_ptr<vorlan::ndireader::NDIFinder> finder;  // joined when the library unloads
};

// Loads the layer on first use and keeps the outcome: when no usable layer is found, api stays
// null and later calls see the same answer without another search.
Library& library() {
  static Library state;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    const vorlan::sdklayer::LayerSearch search{"libvorlan_ndi_layer.so", {"VORLAN_NDI_LAYER_DIR"},
                                               VORLAN_NDI_LAYER_ENTRY};
    auto* api = static_cast<const VorlanNdiApi*>(vorlan::sdklayer::loadLayer(search, &state));
    // The version must match exactly, but a larger table is accepted because its extra calls lie
    // past the ones used here. A smaller one would leave some pointers outside the table.
    if (api != nullptr && api->version == VORLAN_NDI_LAYER_VERSION && api->size >= sizeof(VorlanNdiApi)) {
      state.api = api;
      state.initialised = api->initialize();
    }
  });
  return state;
}

bool initialise() { return library().initialised; }

}  // namespace

TRV_EXPORT TRVStatus CreateLibInfo(TRVLibInfo** out) {
  return trv::createLibInfoFor(out, "trvndireader", &initialise);
}

TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t*) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  Library& state = library();
  if (!state.initialised) return kStatusNotInitialized;
  try {
    vorlan::ndireader::NDIFinder* finder = nullptr;
    {
      // Readers created at the same time on several threads must end up with the same finder.
      std::lock_guard<std::mutex> guard(state.lock);
      if (!state.finder)
        state.finder = std::make_unique<vorlan::ndireader::NDIFinder>(*state.api, vorlan::ndireader::makeSecondTimer());
      finder = state.finder.get();
    }
    auto* reader = new (std::nothrow) vorlan::ndireader::NDIReader(*state.api, finder, vorlan::ndireader::steadyClock());
    if (reader == nullptr) return kStatusOutOfMemory;
    // No property is set yet, so this receiver is made with the default colour option; a caller
    // that changes it has to open again.
    if (reader->open(L"") != kStatusOk) {
      reader->release();
      return kStatusUnsupportedFile;
    }
    *out = reader;
    return kStatusOk;
  } catch (...) {
    // Exceptions, for instance from starting the finder's thread, become a status here instead of
    // crossing the exported C boundary.
    return kStatusOutOfMemory;
  }
}
