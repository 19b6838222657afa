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

// The insert player ("fno multi player instance"): plays a main file and,
// inside an insert range, parts of an insert file's frames over it, on a
// thread of the pool. The core sets it up right after creation, in the
// order of the operations below.
class InsertPlayerSetup : public TRVPlayer {
 public:
  // The main source; chain may be null. Makes the audio playback filter
  // for the main file's layout (1 when it cannot be made).
  virtual TRVStatus setMainSource(TRVReader* reader, TRVFilter* chain, TRVFileInfo* info) = 0;
  // The insert source; any of them may be null.
  virtual void setInsertSource(TRVReader* reader, TRVFilter* chain, TRVFileInfo* info) = 0;
  // The filter behind the audio playback filter (levels, or the sink).
  virtual void setLevels(TRVFilter* levels) = 0;

 protected:
  ~InsertPlayerSetup() = default;
};

// 0; 2 on a null out or pool; 1 when it cannot be made or the pool gives
// no thread.
TRVStatus createInsertPlayer(InsertPlayerSetup** out, TRVThreadPool* pool, const AudioFilterFactory& audio);

// The live streamer ("fno streamer instance"): keeps reading the newest
// frame of a live source and pushes it through levels → audio playback
// filter → sink on a thread of the pool, between play and stop.
class StreamerSetup : public TRVStream {
 public:
  virtual void setReader(TRVReader* reader) = 0;
  // The head of the chain; the audio playback filter is appended to it.
  virtual void setLevels(TRVFilter* levels) = 0;
  virtual void setOutput(TRVFilter* sink) = 0;

 protected:
  ~StreamerSetup() = default;
};

// 0; 2 on a null out or pool; 1 when it cannot be made or the pool gives
// no thread.
TRVStatus createStreamer(StreamerSetup** out, TRVThreadPool* pool, const AudioLayout& layout,
                         const AudioFilterFactory& audio);

}  // namespace vorlan::player
