#pragma once
// Target containers ("wrappers") by display name, with the extension the
// target file gets, and the audio layout codes of the track type texts.
#include <memory>
#include <string>

#include "vorlan/tools/settings_item.h"

namespace Orn::Lib {

struct WrapperRow {
  int32_t id;
  const char* name;
  const char* secondLabel;
  const char* extension;  // without the dot; empty for none
};

class Wrapper : public SettingsItem {
 public:
  explicit Wrapper(const WrapperRow& row) : row_(&row) {}
  virtual ~Wrapper() = default;
  int32_t getId() const override { return row_->id; }
  std::string getName() const override { return row_->name; }
  virtual std::string getSecondLabel() const { return row_->secondLabel; }
  virtual std::string getExtension() const { return row_->extension; }

 private:
  const WrapperRow* row_;
};

// Container codes of this family beyond the engine's container kinds.
inline constexpr int32_t kWrapperMovWav = 20;
inline constexpr int32_t kWrapperMovAiff = 21;
inline constexpr int32_t kWrapperAs02Mxf = 22;
inline constexpr int32_t kWrapperImfMxf = 23;

// A member for a code; any other code gives the catch-all (-1, "Unknown").
std::shared_ptr<Wrapper> createWrapper(int32_t id);
// The member of a display name, among MOV, MOV+WAV, MOV AIFF, opAtom MXF,
// op1A MXF, MP4 and DPP op1A MXF; the catch-all otherwise.
std::shared_ptr<Wrapper> wrapperFromName(const std::string& name);

}  // namespace Orn::Lib

namespace Orn {

inline constexpr int32_t kAudioLayoutMono = 42;
inline constexpr int32_t kAudioLayoutDiscrete = 0x10000;
inline constexpr int32_t kAudioLayoutStereo = 0x10001;
inline constexpr int32_t kAudioLayout5_1 = 0x10003;

}  // namespace Orn

// "mono", "stereo", "discrete" or "5:1" as its layout code; -1 otherwise.
int32_t audioTrackTypeFromName(const std::string& name);
// Channels one track of a layout carries: 1, 2, or 0 (5:1 and unknown).
int32_t audioChannelsPerTrack(int32_t layout);
