// Engine job interfaces. Each setter sends one property record to the job's
// chain or keeps a value; setters answer 7 once the job runs.
#pragma once

#include "trv/base.h"

// Gives callers of the engine one abstract class per kind of job, such as transcoding, trimming or
// inserting. Apart from the thumbnail generator, which has a single generate call, a job is
// configured through its setters, then run with start and ended with stop. Configuration has to
// come first, because setters are refused once the job runs. Calls go through the virtual table by
// slot, with slots 0 to 2 taken by TRVBase, so moving, inserting or retyping a method breaks
// callers and implementations built against the old order. The same operation often sits at a
// different slot or takes different arguments in another job, so the classes cannot stand in for
// one another.
class TRVSample;
class TRVDataSample;
class TRVRDD6Info;

// Burn-in text callback: writes the label of a frame into buffer (capacity
// bytes, zeroed by the caller). context is passed back unchanged.
typedef void (*TRVBurnInTextCallback)(TRVSample* sample, void* context, char* buffer,
                                      int32_t capacity);

// Re-encodes a range of frames. This job has the widest set of options, since picture, codec,
// colour, audio, timecode and burn-ins can all be set before start.
class TRVTranscoder : public TRVBase {
 public:
  // The range is a first frame and a count, not a first and last frame: start(100, 50) covers
  // frames 100 to 149.
  virtual TRVStatus start(uint32_t firstFrame, uint32_t frameCount) = 0;       // slot 3
  virtual TRVStatus stop() = 0;                                                // slot 4
  virtual TRVStatus setAfd(int32_t code) = 0;                                  // slot 5
  // Takes one code rather than a ratio; the codes are those of TRVPixelAspect, so square pixels
  // are 3 (kPixelAspect1x1). setAspectRatio, by contrast, takes the two terms themselves.
  virtual TRVStatus setPixelAspectRatio(int32_t code) = 0;                     // slot 6
  virtual TRVStatus setAspectRatio(int32_t numerator, int32_t denominator) = 0;  // slot 7
  virtual TRVStatus setGopLength(int32_t length) = 0;                          // slot 8
  // quality comes before codec, and both are int32_t, so swapped arguments still compile. codec is
  // a TRVCodecId, for example 6 for kCodecAvcIntra.
  virtual TRVStatus setCodec(int32_t quality, int32_t codec, int32_t flag) = 0;  // slot 9
  virtual TRVStatus setLongGopH264(int32_t profile, int32_t level, int32_t bitRate) = 0;  // 10
  virtual TRVStatus setColorDescription(int32_t primaries, int32_t transfer,
                                        int32_t matrix) = 0;  // slot 11
  // v0 to v7 are positional and share one type, so the compiler cannot catch a wrong order.
  // TRVMetadataEditor takes the same list but returns no status.
  virtual TRVStatus setMasteringDisplay(int32_t preset, int32_t minLuminance, int32_t maxLuminance,
                                        uint16_t v0, uint16_t v1, uint16_t v2, uint16_t v3,
                                        uint16_t v4, uint16_t v5, uint16_t v6,
                                        uint16_t v7) = 0;  // slot 12
  // Both levels are 16 bits wide, and a larger integer wraps silently on conversion: 70000 arrives
  // as 70000 - 65536 = 4464. Check the range before the call.
  virtual TRVStatus setContentLightLevel(uint8_t present, uint16_t maxCll,
                                         uint16_t maxFall) = 0;  // slot 13
  // channels is the only count passed along with map, so the two must agree. The last two
  // arguments, compressed and kbps, exist only in this job; the rewrapper and trimmer take a
  // trackKind there instead.
  virtual TRVStatus setAudioTrack(int32_t index, int32_t channels, const int32_t* map,
                                  int32_t byteOrder, int32_t bitsPerSample, int32_t compressed,
                                  int32_t kbps) = 0;  // slot 14
  virtual TRVStatus setAudioLanguage(int32_t track, const char* language,
                                     uint8_t packed) = 0;                        // slot 15
  virtual TRVStatus setAudioTrackName(int32_t track, const char* name) = 0;      // slot 16
  // Each call sets one output and source pair, so a layout with several outputs takes several
  // calls.
  virtual TRVStatus setAudioRoute(int32_t output, int32_t source) = 0;           // slot 17
  // The start is a frame count, not hours, minutes, seconds and frames: at rate 25 without drop,
  // 01:00:00:00 is 25 * 3600 = 90000.
  virtual TRVStatus setTimecode(int32_t rate, uint32_t startFrames, int32_t drop) = 0;  // 18
  // A fraction keeps rates exact that an integer or a decimal cannot hold, such as 30000/1001 for
  // 29.97.
  virtual TRVStatus setFrameRate(int32_t numerator, int32_t denominator) = 0;    // slot 19
  virtual TRVStatus setOutputSize(int32_t width, int32_t height, int32_t interlaced) = 0;  // 20
  virtual TRVStatus setTapeName(const char* name) = 0;                          // slot 21
  virtual TRVStatus setDataTrack(int32_t flag) = 0;                             // slot 22
  // The loader's createMisc with kMiscRdd6Info delivers such an object as a TRVMisc pointer, so it
  // has to be cast down to TRVRDD6Info before it is passed here.
  virtual TRVStatus setRdd6Info(TRVRDD6Info* info) = 0;                         // slot 23
  virtual TRVStatus setLutPath(const wchar_t* path) = 0;                        // slot 24
  virtual TRVStatus addBurnInText(const char* text, int32_t position, int32_t safeArea,
                                  int32_t fontSize, uint32_t textColor, uint32_t backgroundColor,
                                  const char* fontName) = 0;  // slot 25
  // The label is produced per frame by the callback instead of being fixed as in addBurnInText.
  // context must stay valid for as long as the job may call back. The buffer arrives zeroed, so
  // text shorter than capacity is already terminated; with a capacity of 64 that leaves 63 bytes
  // of text.
  virtual TRVStatus addBurnInItem(TRVBurnInTextCallback callback, void* context, int32_t position,
                                  int32_t safeArea, int32_t fontSize, uint32_t textColor,
                                  uint32_t backgroundColor, const char* fontName) = 0;  // slot 26
  // No row stride is passed, so the pixel layout has to follow from width and height. opacity is
  // an integer from 0 to 255, unlike the float scale before it: a fraction such as 0.5 would
  // convert to 0.
  virtual TRVStatus addBurnInImage(const void* pixels, int32_t width, int32_t height, float scale,
                                   int32_t position, int32_t safeArea, uint8_t opacity,
                                   uint32_t backgroundColor) = 0;  // slot 27
  virtual TRVStatus setCacheLimit(uint32_t frames) = 0;           // slot 28

 protected:
  // Protected, so deleting a job through its interface pointer does not compile; callers give it
  // up through release(). Keeping it non-virtual also leaves the slot numbers untouched. The other
  // jobs follow the same pattern.
  ~TRVTranscoder() = default;
};

// Has no codec, picture size or colour setters, unlike TRVTranscoder; what can be changed is the
// audio layout, timecode and metadata around the picture.
class TRVRewrapper : public TRVBase {
 public:
  // The length is a setting of its own because start takes no arguments here, so it must be given
  // before start.
  virtual TRVStatus setFrameCount(uint32_t count) = 0;  // slot 3
  virtual TRVStatus start() = 0;                        // slot 4
  virtual TRVStatus stop() = 0;                         // slot 5
  virtual TRVStatus setAudioTrack(int32_t index, int32_t channels, const int32_t* map,
                                  int32_t byteOrder, int32_t bitsPerSample,
                                  int32_t trackKind) = 0;           // slot 6
  virtual TRVStatus setAudioRoute(int32_t output, int32_t source) = 0;  // slot 7
  // Has a fourth argument, tcTimebase, which the transcoder and tape creator versions lack.
  virtual TRVStatus setTimecode(int32_t rate, uint32_t startFrames, int32_t drop,
                                int32_t tcTimebase) = 0;  // slot 8
  // One call maps one WAV channel to one target channel, so both channels of a stereo file need
  // two calls with the same path.
  virtual TRVStatus addWavFile(const wchar_t* path, int32_t wavChannel, int32_t targetChannel,
                               int32_t startFrame) = 0;      // slot 9
  virtual TRVStatus setRdd6Info(TRVRDD6Info* info) = 0;      // slot 10
  virtual TRVStatus setOp1aTrackOption(uint8_t value) = 0;   // slot 11

 protected:
  ~TRVRewrapper() = default;
};

// Builds its output from segments added one at a time, and otherwise shares most of its audio,
// timecode and metadata setters with TRVRewrapper, at other slots.
class TRVTrimmer : public TRVBase {
 public:
  virtual TRVStatus start() = 0;  // slot 3
  virtual TRVStatus stop() = 0;   // slot 4
  virtual TRVStatus setAudioTrack(int32_t index, int32_t channels, const int32_t* map,
                                  int32_t byteOrder, int32_t bitsPerSample,
                                  int32_t trackKind) = 0;           // slot 5
  virtual TRVStatus setAudioRoute(int32_t output, int32_t source) = 0;  // slot 6
  virtual TRVStatus setTimecode(int32_t rate, uint32_t startFrames, int32_t drop,
                                int32_t tcTimebase) = 0;  // slot 7
  // Holds two ranges, each given as a start and a count: the segment's own place and length, then
  // the part of the source it refers to. Neither second value is an end frame.
  virtual TRVStatus addSegment(int32_t start, int32_t length, int32_t sourceStart,
                               int32_t sourceCount, int32_t type) = 0;  // slot 8
  // Accepts a raw property record, for settings without a setter of their own. The signature
  // matches TRVFilter::setProperty, but the slot is 9 here and 3 there.
  virtual TRVStatus setProperty(TRVProperty* record) = 0;                 // slot 9
  virtual TRVStatus addWavFile(const wchar_t* path, int32_t wavChannel, int32_t targetChannel,
                               int32_t startFrame) = 0;      // slot 10
  virtual TRVStatus setRdd6Info(TRVRDD6Info* info) = 0;      // slot 11
  virtual TRVStatus setOp1aTrackOption(uint8_t value) = 0;   // slot 12

 protected:
  ~TRVTrimmer() = default;
};

// Rewrites timecode, so the timecode is an argument of start rather than a setting made
// beforehand.
class TRVRestriper : public TRVBase {
 public:
  // The order is start, drop, rate, whereas setTimecode elsewhere takes rate, start, drop. All are
  // integers, so arguments copied from one to the other compile and give a wrong timecode.
  virtual TRVStatus start(uint32_t startFrames, int32_t drop, int32_t rate) = 0;  // slot 3
  virtual TRVStatus addRestripeFile(const char* text, int32_t value) = 0;         // slot 4
  // Returns nothing, unlike stop in the other jobs, so there is no status to check.
  virtual void stop() = 0;                                                        // slot 5

 protected:
  ~TRVRestriper() = default;
};

// Creates a new file from settings alone: there is no source range, so start takes just a count,
// and format, size, rate and tracks come from the setters.
class TRVTapeCreator : public TRVBase {
 public:
  virtual TRVStatus start(uint32_t count) = 0;                                  // slot 3
  virtual TRVStatus stop() = 0;                                                 // slot 4
  virtual TRVStatus setCodec(int32_t quality, int32_t codec, int32_t flag) = 0;  // slot 5
  virtual TRVStatus setPixelFormat(int32_t format) = 0;                         // slot 6
  virtual TRVStatus setPixelAspectRatio(int32_t code) = 0;                      // slot 7
  virtual TRVStatus setAudioTrack(int32_t index, int32_t channels, const int32_t* map,
                                  int32_t byteOrder, int32_t bitsPerSample) = 0;  // slot 8
  virtual TRVStatus setTimecode(int32_t rate, uint32_t startFrames, int32_t drop) = 0;  // 9
  virtual TRVStatus setFrameRate(uint32_t numerator, uint32_t denominator) = 0;  // slot 10
  virtual TRVStatus setGeometry(int32_t width, int32_t height, int32_t interlaced) = 0;  // 11
  virtual TRVStatus setTapeName(const char* name) = 0;  // slot 12
  virtual TRVStatus setDataTrack(int32_t flag) = 0;     // slot 13

 protected:
  ~TRVTapeCreator() = default;
};

// Has no start, stop or setters: one call carries the frame, size and pixel format, and the
// picture comes back through out. Check the status before using it.
class TRVThumbGenerator : public TRVBase {
 public:
  virtual TRVStatus generate(TRVDataSample** out, uint32_t frame, int32_t width, int32_t height,
                             int32_t pixelFormat) = 0;  // slot 3

 protected:
  ~TRVThumbGenerator() = default;
};

// File-to-file and WAV inserters.
class TRVInserter : public TRVBase {
 public:
  virtual TRVStatus start() = 0;                                 // slot 3
  virtual TRVStatus stop() = 0;                                  // slot 4
  // Counts in the source, while setTargetPosition counts in the target. Both take a plain
  // uint32_t, so a mix-up goes unnoticed by the compiler.
  virtual TRVStatus setSourceStart(uint32_t frame) = 0;          // slot 5
  virtual TRVStatus setTargetPosition(uint32_t frame) = 0;       // slot 6
  virtual TRVStatus setLastOffset(uint32_t offset) = 0;          // slot 7
  virtual TRVStatus setInsertParameter(uint32_t value) = 0;      // slot 8
  virtual TRVStatus setAudioRoute(int32_t output, int32_t source, int32_t value) = 0;  // slot 9

 protected:
  ~TRVInserter() = default;
};

// The implementation's own destructor follows slot 11; it is reached only
// through release(), so it is not part of the interface.
class TRVConcatenateInserter : public TRVBase {
 public:
  virtual TRVStatus start() = 0;  // slot 3
  virtual TRVStatus stop() = 0;   // slot 4
  virtual TRVStatus setAudioTrack(int32_t index, int32_t channels, const int32_t* map,
                                  int32_t byteOrder, int32_t bitsPerSample,
                                  int32_t trackKind) = 0;  // slot 5
  virtual TRVStatus setAudioRoute(int32_t output, int32_t source, int32_t value) = 0;  // slot 6
  // Takes frames alone, without the rate and drop flag that the other jobs' timecode setters ask
  // for.
  virtual TRVStatus setStartTimecode(uint32_t frames) = 0;  // slot 7
  virtual TRVStatus setBaseStart(uint32_t frame) = 0;       // slot 8
  virtual TRVStatus setBaseEnd(uint32_t frame) = 0;         // slot 9
  // Adds a length to the rewrapper's and trimmer's version, after startFrame.
  virtual TRVStatus addWavFile(const wchar_t* path, int32_t wavChannel, int32_t targetChannel,
                               int32_t startFrame, int32_t length) = 0;  // slot 10
  virtual TRVStatus setRdd6Info(TRVRDD6Info* info) = 0;                  // slot 11

 protected:
  ~TRVConcatenateInserter() = default;
};

// Reads a range of a file and picks its streams by mask; the range is set by setStartFrame and
// setFrameCount, since start takes no arguments.
class TRVExtractor : public TRVBase {
 public:
  virtual TRVStatus start() = 0;                        // slot 3
  virtual TRVStatus stop() = 0;                         // slot 4
  virtual TRVStatus setStartFrame(uint32_t frame) = 0;  // slot 5
  virtual TRVStatus setFrameCount(uint32_t count) = 0;  // slot 6
  virtual TRVStatus setBext(int32_t value) = 0;         // slot 7
  // Combines the read mask bits of TRVReader::read: audio and data without video is 2 | 4 = 6.
  virtual TRVStatus setReadMask(int32_t mask) = 0;      // slot 8

 protected:
  ~TRVExtractor() = default;
};

// The implementation's own destructor follows slot 31 (see TRVConcatenateInserter).
class TRVMetadataEditor : public TRVBase {
 public:
  // count gives the number of entries in labels, so it must not exceed the array's length.
  virtual TRVStatus setAudioLabels(int32_t track, int32_t count, const int32_t* labels) = 0;  // 3
  virtual TRVStatus setTrackName(int32_t track, const char* name) = 0;  // slot 4
  virtual TRVStatus setColorDescription(uint8_t flag, int32_t primaries, int32_t transfer,
                                        int32_t matrix) = 0;          // slot 5
  virtual TRVStatus setFieldLayout(int32_t code) = 0;                 // slot 6
  virtual TRVStatus setFrameRate(int32_t numerator, int32_t denominator) = 0;  // slot 7
  virtual TRVStatus setPixelAspectRatio(int32_t code) = 0;            // slot 8
  virtual TRVStatus setGamma(uint8_t flag, float gamma) = 0;          // slot 9
  virtual TRVStatus setScreenPadding(uint8_t flag, int32_t left, int32_t right, int32_t top,
                                     int32_t bottom) = 0;  // slot 10
  virtual TRVStatus setApertureDimensions(uint8_t flag, float cleanWidth, float cleanHeight,
                                          float productionWidth, float productionHeight,
                                          float encodedWidth, float encodedHeight) = 0;  // 11
  virtual TRVStatus setTrackOrder(int32_t track, int32_t value) = 0;  // slot 12
  virtual void setContentAdvisory(int32_t system, int32_t rating, int32_t flags,
                                  TRVBase* source) = 0;  // slot 13
  // Returns void, like several setters of this class, so a call made after start cannot be told
  // from an accepted one. Make these calls before start.
  virtual void setStartTimecode(int32_t frames, int32_t dropFlag, int32_t timecodeRate) = 0;  // 14
  virtual TRVStatus setCropRange(int32_t start, int32_t end) = 0;     // slot 15
  virtual void setRestripeEntry(const char* text, int32_t value) = 0;  // slot 16
  virtual void setTapeName(const char* name) = 0;                     // slot 17
  virtual TRVStatus setAfd(int32_t code) = 0;                         // slot 18
  virtual TRVStatus setAspectRatio(int32_t numerator, int32_t denominator) = 0;  // slot 19
  virtual void setColorRange(int32_t range) = 0;                      // slot 20
  virtual void setMasteringDisplay(int32_t preset, int32_t minLuminance, int32_t maxLuminance,
                                   uint16_t v0, uint16_t v1, uint16_t v2, uint16_t v3,
                                   uint16_t v4, uint16_t v5, uint16_t v6,
                                   uint16_t v7) = 0;  // slot 21
  virtual void setContentLightLevel(uint8_t flag, uint16_t maxCll, uint16_t maxFall) = 0;  // 22
  virtual void setAudioLanguage(int32_t track, const char* language, uint8_t packed) = 0;  // 23
  virtual TRVStatus setRdd6Info(TRVRDD6Info* info) = 0;  // slot 24
  virtual TRVStatus setTimecodeTrack(int32_t flag) = 0;  // slot 25
  // value is untyped, so dataType tells how to read its bytes and valueLength how many there are;
  // a wrong length would read past the caller's buffer. streamType, index and key name the item.
  virtual TRVStatus setMetadataItem(int32_t streamType, int32_t index, const char* key,
                                    int32_t dataType, const void* value,
                                    int32_t valueLength) = 0;  // slot 26
  virtual TRVStatus setMetadataKey(int32_t streamType, int32_t index, const char* key) = 0;  // 27
  virtual TRVStatus setCaptionLine(int32_t line) = 0;  // slot 28
  virtual TRVStatus start() = 0;                       // slot 29
  virtual TRVStatus applyNow() = 0;                    // slot 30
  virtual TRVStatus stop() = 0;                        // slot 31

 protected:
  ~TRVMetadataEditor() = default;
};
