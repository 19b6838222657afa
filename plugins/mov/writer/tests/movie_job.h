#pragma once
// A writer job as the engine runs it: the plug-in loaded from the build
// tree, the chain's properties, one sample per frame and the end of stream.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "encoded_media.h"
#include "trv/sdk.h"

namespace movwritertest {

struct PcmTrack {
  int channels = 2;
  int bits = 24;
  bool bigEndian = false;
  std::vector<uint32_t> labels;  // empty: no labels
  std::string name;
  Bytes pcm;  // little-endian interleaved, as it travels in the chain
};

struct AacTrack {
  int channels = 2;
  EncodedAudio audio;
};

struct MovieJob {
  int32_t codec = kCodecProRes;
  int32_t quality = 3;
  int32_t constantBitRate = 0;
  int32_t pixelFormat = 2;
  int width = 320, height = 180, interlace = 0;
  int rateNumerator = 25, rateDenominator = 1;
  int32_t frameCount = 0;  // property 14 (0: not sent)
  int32_t timecodeRate = 25;
  int32_t dropFrame = 0;
  int32_t startTimecode = 0;  // frame count of the first frame
  int32_t bitRate = 0;
  int32_t gopLength = 0;  // 0: not sent
  int32_t pixelAspect = -1;
  bool colour = false;
  int32_t primaries = 0, transfer = 0, matrix = 0;
  int32_t masteringPreset = 0;  // property 97 when not 0
  uint16_t maxCll = 0, maxFall = 0;  // property 98 when not 0
  bool mp4 = false;
  bool captions = false;
  int captionsFrom = 0;  // the frames before it carry no ancillary data sample
  bool writtenBySelf = false;
  std::string tapeName;
  std::string compressorName;
  Bytes privateData;
  std::vector<Packet> video;
  std::vector<PcmTrack> pcm;
  std::vector<AacTrack> aac;
  // Called after each frame with its index (copies taken mid-write).
  std::function<void(int)> afterFrame;
  // Frames to write: video[f % video.size()] for f below it (0: each packet once).
  int repeatTo = 0;
  // When set, frame f's video part is the one it answers (a reader's, with
  // its own metadata), for sourceFrames frames; `video` is not used.
  std::function<TRVDataSample*(int)> videoSource;
  int sourceFrames = 0;
  // The same for the sound of the (one) PCM track described in `pcm`,
  // whose bytes are then not used.
  std::function<TRVDataSample*(int)> audioSource;
  // Each frame's PCM buffer (all tracks interleaved) ends this many bytes
  // after the frame's sound, as a chain that does not cut its sound at
  // sample frames hands it over; the last one ends with the sound.
  int pcmCut = 0;
  // When not empty, frame f's buffer ends pcmCuts[f % size] bytes after
  // the frame's sound instead, so buffers of one frame's sound differ.
  std::vector<int> pcmCuts;
  // Bytes after the last whole sample frame, at the end of the last buffer.
  Bytes pcmTail;
  // When not 0 the PCM tracks are announced as AAC tracks of this bit rate
  // and the sound goes through the chain's AAC encoder (trvaacencoder)
  // before the writer, as a transcode to AAC runs it.
  int32_t aacEncoderBitRate = 0;
  // The job's final status sent with the end of stream (26: stopped).
  int32_t endStatus = 0;
};

struct JobResult {
  TRVStatus firstFailure = kStatusOk;  // of process, in frame order
  int failedFrame = -1;
  TRVStatus endOfStream = kStatusOk;
  // The status the end reached the filter behind the writer with.
  int32_t passedOn = -2;
  std::vector<std::string> errors;  // the writer's ERROR lines
  double writerSeconds = 0;          // spent in process and endOfStream
};

// A job for frames encoded from a video description (H.264 already
// length-prefixed): its width and height, a bit rate from the frames' sizes, and with
// padToLargest every frame padded with zeros to the largest one's size.
MovieJob encodedVideoJob(int32_t codec, int32_t quality, int32_t pixelFormat, const VideoSpec& spec,
                         const EncodedVideo& encoded, bool padToLargest);

// Writes the movie at path through trvmovwriter.so.
JobResult writeMovie(const std::filesystem::path& path, const MovieJob& job);
// The file the writer grows before it takes the target's name.
std::filesystem::path partialPathOf(const std::filesystem::path& target);

// The frames of 48 kHz audio in video frame f.
int audioFramesIn(int f, int rateNumerator, int rateDenominator);

// trvmovreader's CreateReader, for the round trip.
TRVReader* openWithOurReader(const std::filesystem::path& path);

}  // namespace movwritertest
