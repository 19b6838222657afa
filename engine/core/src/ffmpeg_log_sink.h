#pragma once
// The FFmpeg libraries that plug-ins use write their messages into the
// engine log, never onto the standard streams of the tool that loaded the
// engine (those carry the tool's results).
class TRVLogger;

namespace vorlan::core {

// A core has come: its logger receives FFmpeg's messages from now on.
void attachFfmpegLog(TRVLogger* logger);
// A core goes: its logger receives nothing more; with the last core gone,
// FFmpeg's own handler comes back, so no message can reach this library
// after it is unloaded.
void detachFfmpegLog(TRVLogger* logger);

}  // namespace vorlan::core
