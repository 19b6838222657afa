// The double built as the layer library, for tests through the loader: one
// source "studio" at a loopback URL.
#include "ndi_double.h"

extern "C" __attribute__((visibility("default"))) const VorlanNdiApi* vorlan_ndi_layer() {
  static const bool scripted = [] {
    vorlan::ndidouble::Script s;
    s.sources = {{"studio", "127.0.0.1:5961"}};
    vorlan::ndidouble::reset(s);
    return true;
  }();
  (void)scripted;
  return vorlan::ndidouble::table();
}
