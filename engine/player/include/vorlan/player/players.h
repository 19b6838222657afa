#pragma once
// The engine's interactive objects: the file player, the insert player and
// the live streamer. Each puts its own audio playback filter (made by the
// given factory) in front of the client's sink.
#include <cstdint>

#include "trv/file_info.h"
#include "trv/filter.h"
#include "trv/players.h"
#include "trv/threads.h"
#include "vorlan/player/audio_playback_filter.h"

namespace vorlan::player {

// Plays the frames of reader through chain → audio playback filter → sink
// on a thread of its own ("fno player v.2 instance"). 0; 2 on a null out,
// info, reader or sink; 1 when it cannot be made or its thread not started.
TRVStatus createFilePlayer(TRVPlayer** out, TRVFileInfo* info, TRVReader* reader, TRVFilter* chain, TRVFilter* sink,
                           const AudioFilterFactory& audio);

}  // namespace vorlan::player
