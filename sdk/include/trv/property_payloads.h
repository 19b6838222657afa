// Payload layouts of the property ids. Each struct is byte-packed and
// begins with the record's id at offset 0, so member offsets are record
// offsets; the static_asserts pin every offset and size. Copy them in and
// out of a TRVProperty with get<P>() / put(p), never by casting the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "trv/property.h"

// Gives property records a typed view. A sender fills one of these structs, and TRVProperty::put
// zeroes the record, copies the struct in and stamps its kId; a receiver reads the record's id
// first and then calls get with the struct for that id. get does not compare ids, so choosing the
// struct is the receiver's job. Pointer members travel as bare addresses: neither text nor object
// is copied and no ownership is recorded, so the target must stay alive for as long as a receiver
// may use it. Forward declarations are enough because the classes appear only behind pointers.
class TRVFileInfo;
class TRVReader;
class TRVFilter;
class TRVLogger;
class TRVDataSample;
class TRVThreadPool;
class TRVLibLoader;
class TRVRDD6Info;
class TRVNDIFinder;
class TRVSample;

namespace trv::prop {

// A misplaced field stops the build with a message such as "Gamma::gamma offset". The macros split
// their arguments at commas, so a type written as Value<0, int32_t> cannot be passed;
// one-parameter aliases such as Int32<0> can.
#define TRV_AT(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "::" #field " offset")
// Checks the exact size, which also catches a field added at the end that no offset check would
// notice, and that the struct fits in one record.
#define TRV_SIZE(type, size)                                       \
  static_assert(sizeof(type) == (size), #type " size");            \
  static_assert(sizeof(type) <= kPropertyRecordSize, #type " fits")

#pragma pack(push, 1)

// One value at offset 4. Senders that store a 32-bit value as 64 bits use
// Int64; receivers read the low 32 bits, which Int32 gives.
template <int32_t Id, typename T>
struct Value {
  // put accepts only types that have a kId. Being static, it takes no room in the struct and does
  // not move the payload.
  static constexpr int32_t kId = Id;
  // get overwrites this member with the record's own id, so comparing it with kId afterwards shows
  // whether the struct matched. put stores kId whatever this member holds.
  int32_t id = Id;
  T value{};
};

template <int32_t Id>
using Int32 = Value<Id, int32_t>;
// Reading as Int64 what was sent as Int32 works only for non-negative values: put zeroes bytes
// 8-11, so an Int32 of -1 reads back as 4294967295. The other direction keeps -1, because on a
// little-endian machine bytes 4-7 hold the low half.
template <int32_t Id>
using Int64 = Value<Id, int64_t>;
// A receiver may read this as 32 bits too, since put leaves bytes 5-7 zero. The reverse loses
// data: 256 sent as Int32 reads as 0 through Byte.
template <int32_t Id>
using Byte = Value<Id, uint8_t>;
template <int32_t Id>
using Text = Value<Id, const char*>;

// An id without payload.
template <int32_t Id>
struct Empty {
  // The arrival of the id is the whole message; put leaves everything after the first four bytes
  // zero.
  static constexpr int32_t kId = Id;
  int32_t id = Id;
};

// The id does not affect the layout, so checking the instance for id 0 covers the aliases built
// from the same template and value type.
TRV_AT(Int32<0>, value, 4);
TRV_SIZE(Int32<0>, 8);
TRV_AT(Int64<0>, value, 4);
TRV_SIZE(Int64<0>, 12);
TRV_SIZE(Byte<0>, 5);
// 12 bytes means an 8-byte pointer after the 4-byte id, so a build with 32-bit pointers fails
// here.
TRV_SIZE(Text<0>, 12);

using PixelFormat = Int32<kPropPixelFormat>;

// Set members by name. In a braced list the id comes first, so FrameGeometry{1920, 1080} puts 1920
// in id and 1080 in width, and put then replaces the id, which leaves a width of 1080 and a height
// of 0. The same holds for the other payload structs.
struct FrameGeometry {
  static constexpr int32_t kId = kPropFrameGeometry;
  int32_t id = kId;
  int32_t width = 0;
  int32_t height = 0;
  int32_t interlaced = 0;
};
TRV_AT(FrameGeometry, width, 4);
TRV_AT(FrameGeometry, height, 8);
TRV_AT(FrameGeometry, interlaced, 12);
TRV_SIZE(FrameGeometry, 16);

using VideoCodec = Int64<kPropVideoCodec>;
using Timebase = Int64<kPropTimebase>;

struct CodecQuality {
  static constexpr int32_t kId = kPropCodecQuality;
  int32_t id = kId;
  int32_t quality = 0;
  int32_t codec = 0;
  int32_t constantBitRate = 0;
};
TRV_AT(CodecQuality, quality, 4);
TRV_AT(CodecQuality, codec, 8);
TRV_AT(CodecQuality, constantBitRate, 12);
TRV_SIZE(CodecQuality, 16);

using InsertPosition = Int32<kPropInsertPosition>;
using InsertType = Int32<kPropInsertType>;
using FileInfo = Value<kPropFileInfo, TRVFileInfo*>;
// Stands for the other object-pointer aliases of Value as well, which share this layout and have
// no checks of their own.
TRV_AT(FileInfo, value, 4);
TRV_SIZE(FileInfo, 12);

// Route of one output channel: 0-63 a source channel, 64 silence, above 64
// a tone of that frequency in Hz, -1 unrouted.
struct AudioRoute {
  static constexpr int32_t kId = kPropAudioRoute;
  int32_t id = kId;
  int32_t outputChannel = 0;
  // The default 0 is a real route, source channel 0. To leave an output unrouted a sender must
  // store kRouteUnrouted; a zeroed record does not mean that.
  int32_t source = 0;
  int32_t extra = 0;
};
TRV_AT(AudioRoute, outputChannel, 4);
TRV_AT(AudioRoute, source, 8);
TRV_AT(AudioRoute, extra, 12);
TRV_SIZE(AudioRoute, 16);

inline constexpr int32_t kRouteUnrouted = -1;
// First value after the source channels 0-63 and last before the tones: 63 is a channel, 64
// silence and 1000 a 1000 Hz tone. A tone of 64 Hz or lower therefore cannot be expressed.
inline constexpr int32_t kRouteSilence = 64;

struct Timecode {
  static constexpr int32_t kId = kPropTimecode;
  int32_t id = kId;
  int32_t timecodeRate = 0;
  int32_t timecodeTimebase = 0;
  int32_t startFrames = 0;
  int32_t dropFlag = 0;
};
TRV_AT(Timecode, timecodeRate, 4);
TRV_AT(Timecode, timecodeTimebase, 8);
TRV_AT(Timecode, startFrames, 12);
TRV_AT(Timecode, dropFlag, 16);
TRV_SIZE(Timecode, 20);

// Two integers keep rates such as 30000/1001 exact. Both default to 0, so an unfilled payload must
// not be divided.
struct FrameRate {
  static constexpr int32_t kId = kPropFrameRate;
  int32_t id = kId;
  int32_t numerator = 0;
  int32_t denominator = 0;
};
TRV_AT(FrameRate, numerator, 4);
TRV_AT(FrameRate, denominator, 8);
TRV_SIZE(FrameRate, 12);

using TapeName = Text<kPropTapeName>;
using DataTrack = Int64<kPropDataTrack>;

// Description of one audio track (the payload of id 13).
inline constexpr int32_t kAudioTrackMapEntries = 32;
inline constexpr int32_t kAudioTrackConfigBytes = 256;
// What is left of the record after the fields before it: 2052 - 440 = 1612. If config or another
// field grows, this has to shrink by the same number of bytes.
inline constexpr int32_t kAudioTrackSecondConfigBytes = 1612;

struct AudioTrack {
  static constexpr int32_t kId = kPropAudioTrack;
  int32_t id = kId;
  int32_t index = 0;
  int32_t channels = 0;
  int32_t byteOrder = 0;  // 1: big-endian samples in the file
  // Named after its offset; it holds bytes 16-19 so that bitsPerSample stays at 20.
  int32_t reserved16 = 0;
  int32_t bitsPerSample = 0;
  int32_t sampleRate = 0;  // a value of the track's sound description (MOV: the sample rate)
  // 32 entries fill bytes 28-155. channels is a separate number that the struct does not limit, so
  // a loop over the map must stop at kAudioTrackMapEntries even when channels is larger.
  int32_t map[kAudioTrackMapEntries] = {};  // channel map or channel labels
  int32_t compressed = 0;   // 1 coded audio (AAC)
  int32_t trackKind = 0;
  int32_t bitRate = 0;
  int32_t codecType = 0;          // codec or object type of coded audio
  int32_t samplesPerFrame = 0;    // samples per coded frame
  // Number of bytes in use in config. Nothing here ties it to the array, so keep it at or below
  // 256 when writing and check it before copying out; secondConfigLength stands in the same
  // relation to its 1612 bytes.
  uint32_t configLength = 0;
  uint8_t config[kAudioTrackConfigBytes] = {};
  uint32_t secondConfigLength = 0;
  uint8_t secondConfig[kAudioTrackSecondConfigBytes] = {};
};
TRV_AT(AudioTrack, index, 4);
TRV_AT(AudioTrack, channels, 8);
TRV_AT(AudioTrack, byteOrder, 12);
TRV_AT(AudioTrack, reserved16, 16);
TRV_AT(AudioTrack, bitsPerSample, 20);
TRV_AT(AudioTrack, sampleRate, 24);
TRV_AT(AudioTrack, map, 28);
TRV_AT(AudioTrack, compressed, 156);
TRV_AT(AudioTrack, trackKind, 160);
TRV_AT(AudioTrack, bitRate, 164);
TRV_AT(AudioTrack, codecType, 168);
TRV_AT(AudioTrack, samplesPerFrame, 172);
TRV_AT(AudioTrack, configLength, 176);
TRV_AT(AudioTrack, config, 180);
TRV_AT(AudioTrack, secondConfigLength, 436);
TRV_AT(AudioTrack, secondConfig, 440);
TRV_SIZE(AudioTrack, kPropertyRecordSize);

using FrameCount = Int64<kPropFrameCount>;
using BitRate = Int32<kPropBitRate>;
using CompressorName = Text<kPropCompressorName>;
using CompressionId = Int32<kPropCompressionId>;
using RestriperValue = Int32<kPropRestriperValue>;
using FirstChannel = Int32<kPropFirstChannel>;

struct WavInsertEntry {
  static constexpr int32_t kId = kPropWavInsertEntry;
  int32_t id = kId;
  int32_t wavChannel = 0;
  int32_t targetChannel = 0;
  int32_t length = 0;  // frames; 0 to the end of the WAV file
  int32_t startFrame = 0;
  const wchar_t* wavPath = nullptr;
};
TRV_AT(WavInsertEntry, wavChannel, 4);
TRV_AT(WavInsertEntry, targetChannel, 8);
TRV_AT(WavInsertEntry, length, 12);
TRV_AT(WavInsertEntry, startFrame, 16);
TRV_AT(WavInsertEntry, wavPath, 20);
TRV_SIZE(WavInsertEntry, 28);

// Carries the four arguments of TRVStream::sendState in the same order. The volume defaults to 0,
// so a sender that sets only the mutes also sends a volume of 0.
struct PlaybackState {
  static constexpr int32_t kId = kPropPlaybackState;
  int32_t id = kId;
  int32_t channelPair = 0;
  int32_t muteLeft = 0;
  int32_t muteRight = 0;
  double volume = 0;
};
TRV_AT(PlaybackState, channelPair, 4);
TRV_AT(PlaybackState, muteLeft, 8);
TRV_AT(PlaybackState, muteRight, 12);
TRV_AT(PlaybackState, volume, 16);
TRV_SIZE(PlaybackState, 24);

using PauseState = Byte<kPropPauseState>;
using DecoderReset = Empty<kPropDecoderReset>;
using SourceReader = Value<kPropSourceReader, TRVReader*>;

struct Drain {
  static constexpr int32_t kId = kPropDrain;
  int32_t id = kId;
  // flag4 and flag8 are named after their record offsets.
  int32_t flag4 = 0;
  int32_t flag8 = 0;
};
TRV_AT(Drain, flag4, 4);
TRV_AT(Drain, flag8, 8);
TRV_SIZE(Drain, 12);

struct GopInfo {
  static constexpr int32_t kId = kPropGopInfo;
  int32_t id = kId;
  int32_t frame = 0;
  int32_t decodeStart = 0;
  int32_t keyFrame = 0;
  int32_t nextKeyFrame = 0;
};
TRV_AT(GopInfo, frame, 4);
TRV_AT(GopInfo, decodeStart, 8);
TRV_AT(GopInfo, keyFrame, 12);
TRV_AT(GopInfo, nextKeyFrame, 16);
TRV_SIZE(GopInfo, 20);

using AudioChannels = Int32<kPropAudioChannels>;
using Direction = Int32<kPropDirection>;

struct ColorDescription {
  static constexpr int32_t kId = kPropColorDescription;
  int32_t id = kId;
  // This single byte puts the three values at the odd offsets 5, 9 and 13. It also lets a receiver
  // tell a description that was not filled in from one whose values are 0.
  uint8_t present = 0;
  // These are engine values, not H.273 code points, and go through the toH273 maps first:
  // primaries 4 becomes 1, transfer 3 becomes 1 and matrix 6 becomes 0. The default 0 is in none
  // of the tables and becomes 2.
  int32_t primaries = 0;
  int32_t transfer = 0;
  int32_t matrix = 0;
};
TRV_AT(ColorDescription, present, 4);
TRV_AT(ColorDescription, primaries, 5);
TRV_AT(ColorDescription, transfer, 9);
TRV_AT(ColorDescription, matrix, 13);
TRV_SIZE(ColorDescription, 17);

// The insert writers take the value as the audio cross-fade length in
// milliseconds (default 1).
using InsertParameter = Value<kPropInsertParameter, uint64_t>;

// Shows what the packing does: with natural alignment text would move to 8 and value to 16, for a
// size of 24 instead of 16.
struct RestripeEntry {
  static constexpr int32_t kId = kPropRestripeEntry;
  int32_t id = kId;
  const char* text = nullptr;
  int32_t value = 0;
};
TRV_AT(RestripeEntry, text, 4);
TRV_AT(RestripeEntry, value, 12);
TRV_SIZE(RestripeEntry, 16);

using WriterKind = Int32<kPropWriterKind>;

// Same fields as FrameGeometry under another id. The two are separate types, so put stamps the
// right id for each.
struct OutputSize {
  static constexpr int32_t kId = kPropOutputSize;
  int32_t id = kId;
  int32_t width = 0;
  int32_t height = 0;
  int32_t interlaced = 0;
};
TRV_AT(OutputSize, width, 4);
TRV_AT(OutputSize, height, 8);
TRV_AT(OutputSize, interlaced, 12);
TRV_SIZE(OutputSize, 16);

using OutputPixelFormat = Int32<kPropOutputPixelFormat>;
using ThreadPool = Value<kPropThreadPool, TRVThreadPool*>;

struct PlayRange {
  static constexpr int32_t kId = kPropPlayRange;
  int32_t id = kId;
  int32_t insertStart = 0;
  int32_t insertSourceFrame = 0;
  int32_t length = 0;
};
TRV_AT(PlayRange, insertStart, 4);
TRV_AT(PlayRange, insertSourceFrame, 8);
TRV_AT(PlayRange, length, 12);
TRV_SIZE(PlayRange, 16);

using LutPath = Value<kPropLutPath, const wchar_t*>;
using WriterFlag = Byte<kPropWriterFlag>;
using CaptionConsumer = Value<kPropCaptionConsumer, void*>;

// Consumer records 43, 46 and 96: kind 0 CEA-608, 1 CEA-708; an index; an object.
template <int32_t Id>
struct KindIndexObject {
  static constexpr int32_t kId = Id;
  int32_t id = Id;
  int32_t kind = 0;
  int32_t index = 0;
  // The type is lost here, and the compiler cannot check the cast back. A receiver must cast to
  // the same pointer type the sender converted from, which it can know only from the id and kind.
  void* object = nullptr;
};
TRV_AT(KindIndexObject<0>, kind, 4);
TRV_AT(KindIndexObject<0>, index, 8);
TRV_AT(KindIndexObject<0>, object, 12);
TRV_SIZE(KindIndexObject<0>, 20);

using CaptionXmlConsumer = KindIndexObject<kPropCaptionXmlConsumer>;
using DecodeResolution = Int64<kPropDecodeResolution>;
using CaptionBlockConsumer = KindIndexObject<kPropCaptionBlockConsumer>;
using Logger = Value<kPropLogger, TRVLogger*>;
using AudioObject = Value<kPropAudioObject, TRVDataSample*>;

struct CaptionEncoderSettings {
  static constexpr int32_t kId = kPropCaptionEncoderSettings;
  int32_t id = kId;
  // Keeps bytes 4-7 free so that flag lands at 8; the four-byte fields after it are then
  // unaligned, from 9 on.
  uint8_t unused4[4] = {};
  uint8_t flag = 0;
  int32_t firstFrame = 0;
  int32_t lastFrame = 0;
  // Zero is not "none": the default and a zeroed record both hold 0, so a sender has to store -1
  // itself.
  int32_t system = 0;  // -1 none
  int32_t rating = 0;
  int32_t flags = 0;
};
TRV_AT(CaptionEncoderSettings, flag, 8);
TRV_AT(CaptionEncoderSettings, firstFrame, 9);
TRV_AT(CaptionEncoderSettings, lastFrame, 13);
TRV_AT(CaptionEncoderSettings, system, 17);
TRV_AT(CaptionEncoderSettings, rating, 21);
TRV_AT(CaptionEncoderSettings, flags, 25);
TRV_SIZE(CaptionEncoderSettings, 29);

using CaptionEncoderSource = Value<kPropCaptionEncoderSource, void*>;
using CaptionStatus = Empty<kPropCaptionStatus>;

struct ScreenPadding {
  static constexpr int32_t kId = kPropScreenPadding;
  int32_t id = kId;
  uint8_t present = 0;
  // The order is left, right, top, bottom, which matters when the fields are filled or copied by
  // position.
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;
};
TRV_AT(ScreenPadding, present, 4);
TRV_AT(ScreenPadding, left, 5);
TRV_AT(ScreenPadding, right, 9);
TRV_AT(ScreenPadding, top, 13);
TRV_AT(ScreenPadding, bottom, 17);
TRV_SIZE(ScreenPadding, 21);

// The labels fill the record after the 12 bytes of id, track and count: (2052 - 12) / 4 = 510.
// count must not exceed this.
inline constexpr int32_t kMaxAudioLabels = 510;

struct AudioLabels {
  static constexpr int32_t kId = kPropAudioLabels;
  int32_t id = kId;
  int32_t track = 0;
  int32_t count = 0;
  int32_t labels[kMaxAudioLabels] = {};
};
TRV_AT(AudioLabels, track, 4);
TRV_AT(AudioLabels, count, 8);
TRV_AT(AudioLabels, labels, 12);
TRV_SIZE(AudioLabels, kPropertyRecordSize);

struct AudioTrackName {
  static constexpr int32_t kId = kPropAudioTrackName;
  int32_t id = kId;
  int32_t track = 0;
  const char* name = nullptr;
};
TRV_AT(AudioTrackName, track, 4);
TRV_AT(AudioTrackName, name, 8);
TRV_SIZE(AudioTrackName, 16);

using FieldLayout = Int64<kPropFieldLayout>;

struct Gamma {
  static constexpr int32_t kId = kPropGamma;
  int32_t id = kId;
  uint8_t present = 0;
  float gamma = 0;
};
TRV_AT(Gamma, present, 4);
TRV_AT(Gamma, gamma, 5);
TRV_SIZE(Gamma, 9);

using PixelAspectRatio = Int64<kPropPixelAspectRatio>;

struct TrackOrder {
  static constexpr int32_t kId = kPropTrackOrder;
  int32_t id = kId;
  int32_t track = 0;
  int32_t value = 0;
};
TRV_AT(TrackOrder, track, 4);
TRV_AT(TrackOrder, value, 8);
TRV_SIZE(TrackOrder, 12);

using Afd = Int64<kPropAfd>;

struct AspectRatio {
  static constexpr int32_t kId = kPropAspectRatio;
  int32_t id = kId;
  int32_t numerator = 0;
  int32_t denominator = 0;
};
TRV_AT(AspectRatio, numerator, 4);
TRV_AT(AspectRatio, denominator, 8);
TRV_SIZE(AspectRatio, 12);

using ColorRange = Int64<kPropColorRange>;

// 2052 - 8 = 2044 bytes after id and length. Longer codec data does not fit, and the struct has no
// field for continuing it in a second record.
inline constexpr int32_t kMaxCodecPrivateBytes = kPropertyRecordSize - 8;

struct CodecPrivateData {
  static constexpr int32_t kId = kPropCodecPrivateData;
  int32_t id = kId;
  uint32_t length = 0;
  uint8_t bytes[kMaxCodecPrivateBytes] = {};
};
TRV_AT(CodecPrivateData, length, 4);
TRV_AT(CodecPrivateData, bytes, 8);
TRV_SIZE(CodecPrivateData, kPropertyRecordSize);

using DecoderChain = Value<kPropDecoderChain, TRVFilter*>;

struct ProfileLevel {
  static constexpr int32_t kId = kPropProfileLevel;
  int32_t id = kId;
  int32_t profile = 0;
  int32_t level = 0;
};
TRV_AT(ProfileLevel, profile, 4);
TRV_AT(ProfileLevel, level, 8);
TRV_SIZE(ProfileLevel, 12);

using GopLength = Int64<kPropGopLength>;
using MaxSampleSize = Int32<kPropMaxSampleSize>;
using TrackTableValue = Int32<kPropTrackTableValue>;

struct AudioLanguage {
  static constexpr int32_t kId = kPropAudioLanguage;
  int32_t id = kId;
  int32_t track = 0;
  const char* language = nullptr;
  uint8_t packed = 0;
};
TRV_AT(AudioLanguage, track, 4);
TRV_AT(AudioLanguage, language, 8);
TRV_AT(AudioLanguage, packed, 16);
TRV_SIZE(AudioLanguage, 17);

// Mastering primaries and white point in units of 0.00002: green x, green y,
// blue x, blue y, red x, red y, white x, white y.
struct HdrMetadata {
  static constexpr int32_t kId = kPropHdrMetadata;
  int32_t id = kId;
  // The two present bytes are independent: this one covers bytes 5-28, and lightLevelPresent at 29
  // covers the two light levels after it. One half can be filled without the other.
  uint8_t masteringPresent = 0;
  // Red comes third, not first. A red x of 0.64 is 0.64 / 0.00002 = 32000 in primaries[4]; the
  // largest coordinate, 1.0, gives 50000 and still fits in 16 bits.
  uint16_t primaries[8] = {};
  int32_t maxLuminance = 0;
  int32_t minLuminance = 0;
  uint8_t lightLevelPresent = 0;
  int32_t maxContentLightLevel = 0;
  int32_t maxFrameAverageLightLevel = 0;
};
TRV_AT(HdrMetadata, masteringPresent, 4);
TRV_AT(HdrMetadata, primaries, 5);
TRV_AT(HdrMetadata, maxLuminance, 21);
TRV_AT(HdrMetadata, minLuminance, 25);
TRV_AT(HdrMetadata, lightLevelPresent, 29);
TRV_AT(HdrMetadata, maxContentLightLevel, 30);
TRV_AT(HdrMetadata, maxFrameAverageLightLevel, 34);
TRV_SIZE(HdrMetadata, 38);

using PlayStarted = Byte<kPropPlayStarted>;

struct CropRange {
  static constexpr int32_t kId = kPropCropRange;
  int32_t id = kId;
  int32_t start = 0;
  int32_t end = 0;
};
TRV_AT(CropRange, start, 4);
TRV_AT(CropRange, end, 8);
TRV_SIZE(CropRange, 12);

using PlayerFlag = Byte<kPropPlayerFlag>;
using Rdd6Changed = Empty<kPropRdd6Changed>;
using Rdd6Ready = Empty<kPropRdd6Ready>;
using NdiFinder = Value<kPropNdiFinder, TRVNDIFinder*>;
using NdiSourceName = Text<kPropNdiSourceName>;
using Rdd6Enable = Byte<kPropRdd6Enable>;
using Rdd6Metadata = Value<kPropRdd6Metadata, void*>;
using Rdd6Info = Value<kPropRdd6Info, TRVRDD6Info*>;

// The name with its terminating zero fits in name[].
inline constexpr int32_t kLiveSourceNameBytes = 1024;

// The characters themselves are in the record, unlike NdiSourceName, which holds only a pointer,
// so the sender's string may go away once the record is filled. At most 1023 bytes of name fit
// before the zero.
struct LiveSourceName {
  static constexpr int32_t kId = kPropLiveSourceName;
  int32_t id = kId;
  char name[kLiveSourceNameBytes] = {};
  int32_t value = 0;
};
TRV_AT(LiveSourceName, name, 4);
TRV_AT(LiveSourceName, value, 1028);
TRV_SIZE(LiveSourceName, 1032);

using MetadataFlag = Byte<kPropMetadataFlag>;

// Query: streamType (0 the movie, else a getStreamId type) and index;
// answer: itemCount and a four-character code.
struct MetadataKeyInfo {
  static constexpr int32_t kId = kPropMetadataKeyInfo;
  int32_t id = kId;
  int32_t streamType = 0;
  int32_t index = 0;
  int32_t itemCount = 0;
  // Four characters fill the array and leave no room for a terminating zero, so compare or copy
  // exactly four bytes and do not treat it as a C string.
  char fourCC[4] = {};
};
TRV_AT(MetadataKeyInfo, streamType, 4);
TRV_AT(MetadataKeyInfo, index, 8);
TRV_AT(MetadataKeyInfo, itemCount, 12);
TRV_AT(MetadataKeyInfo, fourCC, 16);
TRV_SIZE(MetadataKeyInfo, 20);

// One QuickTime metadata item: the file info's answer to a query for
// (streamType, index, item), and the record the metadata editor sends.
struct MetadataItem {
  static constexpr int32_t kId = kPropMetadataItem;
  int32_t id = kId;
  int32_t streamType = 0;
  int32_t index = 0;
  int32_t item = 0;
  int32_t keyIndex = 0;
  const char* key = nullptr;
  int32_t dataType = 0;
  // Untyped bytes to be read according to dataType. Use valueLength for the size, because binary
  // values may contain zeros and need not end in one.
  const void* value = nullptr;
  int32_t valueLength = 0;
};
TRV_AT(MetadataItem, streamType, 4);
TRV_AT(MetadataItem, index, 8);
TRV_AT(MetadataItem, item, 12);
TRV_AT(MetadataItem, keyIndex, 16);
TRV_AT(MetadataItem, key, 20);
TRV_AT(MetadataItem, dataType, 28);
TRV_AT(MetadataItem, value, 32);
TRV_AT(MetadataItem, valueLength, 40);
TRV_SIZE(MetadataItem, 44);

// Clean, production and encoded aperture width and height.
struct ApertureDimensions {
  static constexpr int32_t kId = kPropApertureDimensions;
  int32_t id = kId;
  uint8_t present = 0;
  // Three width and height pairs in the order given above: entries 0 and 1 clean, 2 and 3
  // production, 4 and 5 encoded.
  float dimensions[6] = {};
};
TRV_AT(ApertureDimensions, present, 4);
TRV_AT(ApertureDimensions, dimensions, 5);
TRV_SIZE(ApertureDimensions, 29);

using StartOffset = Int32<kPropStartOffset>;
using Duration = Int32<kPropDuration>;
using WrittenBySelf = Byte<kPropWrittenBySelf>;
using LibLoader = Value<kPropLibLoader, TRVLibLoader*>;
using CaptionChannel = Int64<kPropCaptionChannel>;
using XdsConsumer = Value<kPropXdsConsumer, void*>;
using XdsXmlConsumer = Value<kPropXdsXmlConsumer, void*>;
using CaptionInput = KindIndexObject<kPropCaptionInput>;

// preset: -1 none, 1 custom, 2-5 fixed colour volumes.
struct MasteringDisplay {
  static constexpr int32_t kId = kPropMasteringDisplay;
  int32_t id = kId;
  // The default 0 is none of the listed presets, so "none" has to be stored as -1 explicitly.
  int32_t preset = 0;
  uint16_t primaries[8] = {};
  int32_t maxLuminance = 0;
  int32_t minLuminance = 0;
};
TRV_AT(MasteringDisplay, preset, 4);
TRV_AT(MasteringDisplay, primaries, 8);
TRV_AT(MasteringDisplay, maxLuminance, 24);
TRV_AT(MasteringDisplay, minLuminance, 28);
TRV_SIZE(MasteringDisplay, 32);

struct ContentLightLevel {
  static constexpr int32_t kId = kPropContentLightLevel;
  int32_t id = kId;
  uint8_t present = 0;
  // 16 bits here, while HdrMetadata keeps its light levels in 32. Values above 65535 wrap when
  // copied across: 70000 becomes 4464.
  uint16_t maxCll = 0;
  uint16_t maxFall = 0;
};
TRV_AT(ContentLightLevel, present, 4);
TRV_AT(ContentLightLevel, maxCll, 5);
TRV_AT(ContentLightLevel, maxFall, 7);
TRV_SIZE(ContentLightLevel, 9);

struct BurnInText {
  static constexpr int32_t kId = kPropBurnInText;
  int32_t id = kId;
  const char* text = nullptr;
  int32_t position = 0;
  int32_t safeArea = 0;
  int32_t fontSize = 0;
  uint32_t textColor = 0;
  uint32_t backgroundColor = 0;
  const char* fontName = nullptr;
};
TRV_AT(BurnInText, text, 4);
TRV_AT(BurnInText, position, 12);
TRV_AT(BurnInText, safeArea, 16);
TRV_AT(BurnInText, fontSize, 20);
TRV_AT(BurnInText, textColor, 24);
TRV_AT(BurnInText, backgroundColor, 28);
TRV_AT(BurnInText, fontName, 32);
TRV_SIZE(BurnInText, 40);

// The callback returns nothing and gets capacity by value, so it cannot report a length or a
// failure; it must not write more than capacity bytes to buffer.
typedef void (*BurnInCallback)(TRVSample* sample, void* context, char* buffer, int32_t capacity);

struct BurnInItem {
  static constexpr int32_t kId = kPropBurnInItem;
  int32_t id = kId;
  BurnInCallback callback = nullptr;
  // An integer here but a void* in the callback, so it needs a cast on both sides; 64 bits hold a
  // pointer without loss.
  uint64_t context = 0;
  // From here on the fields match BurnInText but sit 8 bytes further on, as callback and context
  // take 16 bytes where text takes 8.
  int32_t position = 0;
  int32_t safeArea = 0;
  int32_t fontSize = 0;
  uint32_t textColor = 0;
  uint32_t backgroundColor = 0;
  const char* fontName = nullptr;
};
TRV_AT(BurnInItem, callback, 4);
TRV_AT(BurnInItem, context, 12);
TRV_AT(BurnInItem, position, 20);
TRV_AT(BurnInItem, safeArea, 24);
TRV_AT(BurnInItem, fontSize, 28);
TRV_AT(BurnInItem, textColor, 32);
TRV_AT(BurnInItem, backgroundColor, 36);
TRV_AT(BurnInItem, fontName, 40);
TRV_SIZE(BurnInItem, 48);

// pixels: width x height x 4 bytes B G R A.
struct BurnInImage {
  static constexpr int32_t kId = kPropBurnInImage;
  int32_t id = kId;
  // There is no stride field, so rows follow each other without padding: a 1920 x 1080 image needs
  // 8294400 bytes. The sender's buffer is not copied into the record.
  const void* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  // scale and opacity both default to 0, so a sender has to set them along with the image.
  float scale = 0;
  int32_t position = 0;
  int32_t safeArea = 0;
  uint8_t opacity = 0;
  uint32_t backgroundColor = 0;
};
TRV_AT(BurnInImage, pixels, 4);
TRV_AT(BurnInImage, width, 12);
TRV_AT(BurnInImage, height, 16);
TRV_AT(BurnInImage, scale, 20);
TRV_AT(BurnInImage, position, 24);
TRV_AT(BurnInImage, safeArea, 28);
TRV_AT(BurnInImage, opacity, 32);
TRV_AT(BurnInImage, backgroundColor, 33);
TRV_SIZE(BurnInImage, 37);

using ParallelWorker = Value<kPropParallelWorker, TRVFilter*>;
using ParallelOrdered = Byte<kPropParallelOrdered>;
using Op1aTrackOption = Byte<kPropOp1aTrackOption>;
using Bext = Int32<kPropBext>;
using CacheLimit = Value<kPropCacheLimit, uint32_t>;

// 2044 / 8 is 255.5, rounded down to 255 paths; the struct is 2048 bytes and the last four of the
// record stay zero.
inline constexpr int32_t kMaxOpAtomFiles = (kPropertyRecordSize - 8) / 8;

struct OpAtomFiles {
  static constexpr int32_t kId = kPropOpAtomFiles;
  int32_t id = kId;
  // Number of entries in use in paths, at most kMaxOpAtomFiles. The rest are null in a default
  // payload.
  int32_t count = 0;
  const wchar_t* paths[kMaxOpAtomFiles] = {};
};
TRV_AT(OpAtomFiles, count, 4);
TRV_AT(OpAtomFiles, paths, 8);
TRV_SIZE(OpAtomFiles, 8 + 8 * kMaxOpAtomFiles);

#pragma pack(pop)

#undef TRV_AT
#undef TRV_SIZE

}  // namespace trv::prop
