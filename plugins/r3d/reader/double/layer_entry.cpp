// The double built as the layer library, for tests through the loader.
#include "r3d_double.h"

extern "C" __attribute__((visibility("default"))) const VorlanR3dApi* vorlan_r3d_layer() {
  return vorlan::r3ddouble::table();
}
