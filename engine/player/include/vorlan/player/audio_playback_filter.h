#pragma once
// The filter every player puts in front of its client's sink: it sounds the
// audio of the frames on the default output device and hands each frame on
// when its audio starts to play, holding the producer while more than 10
// frames wait. Without a device, or for a frame without audio, it paces by
// sleeping the frame's duration instead. Its instance name is
// "fno audio out filter".
#include <cstdint>
#include <functional>
#include <memory>

#include "trv/filter.h"
#include "trv/logger.h"
#include "trv/property.h"
#include "vorlan/player/audio_output.h"

namespace vorlan::player {

struct AudioLayout {
  int32_t bytesPerSample = 0;
  int32_t channels = 0;
  int32_t sampleRate = 0;
  int32_t rateNumerator = 0;
  int32_t rateDenominator = 0;
};

// On the default device through PortAudio. 2 on a null out, 1 when memory
// runs out, else 0 (a device that cannot be opened leaves the pacing form).
TRVStatus createAudioPlaybackFilter(TRVFilter** out, const AudioLayout& layout, TRVLogger* logger);
// On a given device (none: pacing only), sleeping through sleeper.
TRVStatus createAudioPlaybackFilter(TRVFilter** out, const AudioLayout& layout, std::unique_ptr<AudioOutput> device,
                                    Sleeper& sleeper);

// {21}: the channel pair at 4, the left and right mutes at 8 and 12, the
// volume at 16.
TRVProperty playbackStateRecord(int32_t channelPair, int32_t muteLeft, int32_t muteRight, double volume);

// How a player makes its audio playback filter.
using AudioFilterFactory = std::function<TRVStatus(TRVFilter** out, const AudioLayout& layout)>;
AudioFilterFactory portAudioFilters(TRVLogger* logger);

}  // namespace vorlan::player
