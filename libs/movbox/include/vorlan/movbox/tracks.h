#pragma once
// The track kinds: video (one class per codec family), PCM and AAC audio,
// captions and time code. Each factory returns null when the record cannot
// describe a track (a size or rate that would divide by zero).
#include "vorlan/movbox/track.h"

namespace vorlan::movbox {

class Tref;

// Video tracks expose their track reference for the movie to fill in.
class VideoTrak : public Trak {
 public:
  using Trak::Trak;
  virtual Tref& tref() = 0;
};

std::shared_ptr<VideoTrak> createVideoTrak(const TrakInfo& info, uint32_t trackNumber);
TrakPtr createPCMTrak(const TrakInfo& info, uint32_t trackNumber);
TrakPtr createAACTrak(const TrakInfo& info, uint32_t trackNumber);
TrakPtr createCcTrak(const TrakInfo& info, uint32_t trackNumber);
TrakPtr createTcTrak(const TrakInfo& info, uint32_t trackNumber);

// Whether a format names a video track kind.
bool isVideoFormat(uint32_t format);

}  // namespace vorlan::movbox
