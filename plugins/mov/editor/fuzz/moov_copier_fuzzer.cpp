// The copy of a movie box that lies (sizes past their parents, counts past
// the keys) with every kind of change switched on: an error, never a read
// past the bytes.
#include <cstddef>
#include <cstdint>

#include "box_view.h"
#include "edit_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::moveditor;
  static const EditSettings settings = [] {
    EditSettings s;
    s.colour = BoxChange<std::array<uint16_t, 3>>{false, {1, 1, 1}};
    s.colourRange = 2;
    s.fieldLayout = 9;
    s.pixelAspect = 3;
    s.frameWidth = 1920;
    s.frameHeight = 1080;
    s.padding = BoxChange<std::array<int32_t, 4>>{false, {3, 0, 1, 0}};
    s.tapeName = "tape";
    s.audioLabels[0] = {1, 2};
    s.audioTrackNames[0] = "main";
    s.audioLanguages[0] = 0x15C7;
    s.movieItems["com.apple.quicktime.displayname"] = {1, {'x'}};
    s.aperture = BoxChange<std::array<float, 6>>{false, {1, 2, 3, 4, 5, 6}};
    s.trackOrder = {1, 0, -1};
    s.trackItems[{2, 0}]["com.apple.quicktime.artist"] = {1, {'y'}};
    s.retime = Retime{30000, 1001, 30000, 300300, 600};
    return s;
  }();
  std::vector<uint8_t> moov(data, data + size);
  try {
    (void)copyMovie(moov, settings);
  } catch (const EditError&) {
  }
  return 0;
}
