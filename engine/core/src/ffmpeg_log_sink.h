#pragma once
// The FFmpeg libraries that plug-ins use write their messages into the
// engine log, never onto the standard streams of the tool that loaded the
// engine (those carry the tool's results). The engine does not load FFmpeg
// itself: the routing is set up once the process has libavutil, whoever
// loaded it (the tool, a plug-in or a library a plug-in opens).
class TRVLogger;

namespace vorlan::core {

// A core has come: its logger receives FFmpeg's messages from now on.
void attachFfmpegLog(TRVLogger* logger);
// After code that may have loaded FFmpeg ran (a plug-in loaded, a factory
// called): FFmpeg's messages go to the engine log from now on. Cheap once
// they do.
void routeFfmpegLogIfLoaded();
// A core goes: its logger receives nothing more; with the last core gone,
// FFmpeg's own handler comes back, so no message can reach this library
// after it is unloaded.
void detachFfmpegLog(TRVLogger* logger);

}  // namespace vorlan::core
