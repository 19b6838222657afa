#pragma once
// The analysis of one QuickTime/MP4 file that the file info and the reader
// share: per-track records for video, audio and captions, the time-code
// values, where each track starts and how many frames the movie has. It owns
// the open file and the atom library's file object.
#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "trv/glue/source_range.h"
#include "trv/glue/file_reader.h"
#include "vorlan/mp4/cached_reader.h"
#include "vorlan/mp4/mp4_file.h"

namespace vorlan::mov {

class MOV608CCReader;

// Four-character codes as big-endian 32-bit numbers.
constexpr uint32_t fourCC(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}
uint32_t fourCCOf(const char* type);

inline constexpr int32_t kNoPadding = 0x7FFFFFFF;

struct VideoRecord {
  int32_t trackId = 0;
  uint32_t sampleEntryType = 0;
  int32_t language = 0;
  int32_t firstSample = 0;
  int32_t sampleCount = 0;
  // Black frames before the first sample, from a leading empty edit: the
  // reader's frame f >= leadFrames is the track's frame f - leadFrames.
  int32_t leadFrames = 0;
  // Jumps in time between pictures as they are presented (fragments that
  // begin later than the samples before them end, samples that last longer
  // than their frame): the frames of a gap come between those pictures, so
  // later pictures keep their time. Runs of (first frame, frames) in the
  // track's frame numbers. Pictures that stand alone repeat the picture
  // before for them; long-GOP frames of a gap have no picture (a decoder
  // shows the one before it).
  std::vector<std::pair<int32_t, int32_t>> gaps;
  // For each gap, the frames of the gaps before it: a frame is looked up
  // by halving, not by a walk over every gap before it.
  std::vector<int32_t> gapFramesBefore;
  int32_t gapFrames = 0;
  bool gapsHavePictures = true;
  // The sample (counted from the first presented one, in decode order) of a
  // reader frame past the lead-in; for a frame of a gap the sample before
  // it, and inGap set.
  int32_t sampleFrame(int32_t frame, bool* inGap = nullptr) const;
  // The frame past the lead-in of a sample so counted.
  int32_t frameOfSample(int32_t sampleFrame) const;
  uint32_t frameTicks = 0;  // the first sample's duration in the track's time scale
  uint8_t variableFrameDuration = 0;
  uint8_t noVideo = 0;
  int32_t isProRes = 0, isDnxhd = 0, isUncompressed = 0, isH264 = 0, isHevc = 0, isAvcIntra = 0, isXdcam = 0,
          isImx = 0, isDv = 0;
  int32_t width = 0, height = 0;
  int32_t interlaceValue = -1;
  int32_t fieldDetail = -1;
  int32_t nonIntegerRate = 0;
  int32_t roundedRate = 0;
  int32_t colourSpace = 0;
  int32_t aspectH = 0, aspectV = 0;
  int32_t padLeft = kNoPadding, padRight = kNoPadding, padTop = kNoPadding, padBottom = kNoPadding;
  int32_t avgBitRate = 0;
  uint8_t hasAperture = 0;
  float cleanWidth = 0, cleanHeight = 0, productionWidth = 0, productionHeight = 0, encodedWidth = 0,
        encodedHeight = 0;
  int32_t colourPrimaries = -1, transferCharacteristics = -1, matrixCoefficients = -1;
  float gamma = FLT_MAX;
  int32_t colourRange = -1;
  std::vector<uint8_t> config;  // at most kMaxConfigBytes
  float frameRate = 0;
  int32_t avcProfile = 0, avcLevel = 0;
  uint8_t hasMasteringDisplay = 0;
  int32_t mastering[8] = {};
  int32_t maxLuminance = 0, minLuminance = 0;
  uint8_t hasContentLight = 0;
  int32_t maxCll = 0, maxFall = 0;

  static constexpr size_t kMaxConfigBytes = 4096;
  static constexpr int32_t kMaxLeadFrames = 1 << 20;
  static constexpr int32_t kMaxGapFrames = 1 << 20;  // over all gaps
  static VideoRecord placeholder();
};

struct AudioRecord {
  int32_t trackId = 0;
  uint32_t sampleEntryType = 0;
  int32_t language = 0;
  int32_t firstSample = 0;
  int32_t sampleCount = 0;
  // Samples (at the track's rate) of silence before the track's first
  // sample, from a leading empty edit, against the picture's own start;
  // negative when the track begins before the picture.
  int64_t leadIn = 0;
  // Samples at the track's rate between the start of unit firstSample and
  // where the edit shows media (the encoder's priming past whole units).
  int64_t editOffset = 0;
  int32_t compressed = 0;
  int32_t aacObjectType = -1;
  int32_t sampleRate = 0;
  int32_t bitsPerSample = 0;
  int32_t bigEndian = 0;
  int32_t floatingPoint = 0;
  int32_t companding = 0;  // 1 for "ulaw", 2 for "alaw": one byte per sample, read as 16-bit
  // 8-bit samples stored signed ("twos", "sowt"), read as the chain's
  // unsigned ones (centred on 128).
  int32_t signedBytes = 0;

  int32_t channels = 0;
  int32_t hasDiscreteLabels = 0;
  int32_t channelLabels[32];
  char name[128] = {};
  int32_t esdsLength = 0;
  uint8_t esds[256] = {};
  int32_t audioSpecificConfigLength = 0;
  uint8_t audioSpecificConfig[256] = {};

  AudioRecord() {
    for (auto& l : channelLabels) l = -2;
  }
};

struct MetadataItem {
  int32_t type = 0;
  int32_t keyIndex = 0;
  std::vector<uint8_t> value;
};
using MetadataItems = std::map<std::string, MetadataItem>;

// A track the reader cannot deliver (a sound coding it does not read): left
// out of the records, named by its sample entry, its language and its name.
struct UnsupportedTrack {
  int32_t trackId = 0;
  uint32_t sampleEntryType = 0;
  int32_t language = 0;
  std::string name;
};

class MovieDescription {
 public:
  MovieDescription();
  ~MovieDescription();
  MovieDescription(const MovieDescription&) = delete;
  MovieDescription& operator=(const MovieDescription&) = delete;

  bool analyse(const wchar_t* path);
  void reset();

  bool readSample(int32_t trackId, uint8_t* buffer, uint32_t* size, uint32_t sampleId,
                  uint64_t* renderingOffset = nullptr, bool* syncFlag = nullptr);
  int32_t sampleSize(int32_t trackId, uint32_t sampleId);
  // Where a sample lies in the file, its composition offset and whether it
  // is a sync sample, without reading it; false for a sample not there.
  bool samplePlace(int32_t trackId, uint32_t sampleId, uint64_t* offset, uint64_t* renderingOffset, bool* sync);
  // The sample's size when its bytes lie within the file, else -1: buffers
  // are never sized by a table entry that the file cannot fill.
  int32_t sampleSizeInFile(int32_t trackId, uint32_t sampleId);
  // Whether the track lists sample sampleId (for a "c608" track: a frame
  // key its samples cover) but the file does not hold its bytes.
  bool sampleLost(int32_t trackId, uint32_t sampleId);
  // Where the bytes of a PCM track's sample sampleId on lie in the file up
  // to the end of its chunk (frameBytes a sample), at most `most` of them;
  // false for silence, a chunk past the file or another layout.
  bool pcmRun(int32_t trackId, uint32_t sampleId, uint32_t frameBytes, uint64_t most, trv::SourcePiece* run);
  // Reads the file's bytes from position into the parts, one after another.
  bool readPartsAt(uint64_t position, const trv::FileReader::Part* parts, int32_t count, int64_t* got) {
    return position <= INT64_MAX && fileReader_.readPartsAt(static_cast<int64_t>(position), parts, count, got);
  }
  uint32_t sampleCount(int32_t trackId);
  // A sample's decode time in its track's time scale; 0 when not there.
  uint64_t sampleTime(int32_t trackId, uint32_t sampleId);
  // The sum and the largest of the sizes of samples 1 to last (at most the
  // track's samples); one product for a track of one sample size.
  void sampleSizeTotals(int32_t trackId, uint32_t last, double* sum, int64_t* largest);
  bool isSyncSample(int32_t trackId, uint32_t index);
  uint32_t seekPoint(int32_t trackId, uint32_t frame) const;
  bool hasSimpleVideoLayout();
  bool hasPaddedVideoChunks();
  int32_t minVideoSampleSpace();
  bool readMovieMetadata(MetadataItems* items, std::string* handlerType);
  bool readTrackMetadata(int32_t trackId, MetadataItems* items, std::string* handlerType);
  mp4::MP4File& file() { return *file_; }

  int32_t frameCount = 0;
  int64_t firstTimecode = 0;
  int32_t dropFrame = 0;
  int32_t timecodeTrackId = -1;
  int32_t timecodeFramesPerSecond = 0;
  float timecodeRate = 0;
  int32_t timecodeSampleOffset = 0;
  char reelName[129] = {};  // one zero beyond the 128 bytes the entry may fill
  std::string vendor;
  std::vector<VideoRecord> videoTracks;
  std::vector<AudioRecord> audioTracks;
  std::vector<UnsupportedTrack> unsupportedTracks;
  int32_t captionTrackId = 0;
  int32_t captionLanguage = 0;
  int32_t captionFirstSample = 0;
  int32_t captionSampleCount = 0;
  int32_t captionKind = -2;
  float captionRate = 0;

 private:
  void walkTracks();
  void analyseVideoTrack(uint32_t index, int32_t trackId, uint32_t entry, uint32_t* ticksPerFrame);
  void analyseTimecodeTrack(uint32_t index, int32_t trackId);
  void analyseCaptionTrack(uint32_t index, int32_t trackId, uint32_t entry);
  void settleTiming();
  void settleVideoTiming();
  void settleGaps(const mp4::MP4Track& track, uint32_t count);

  trv::FileReader fileReader_;
  mp4::CachedReader cachedReader_;
  std::shared_ptr<mp4::MP4File> file_;
  std::shared_ptr<MOV608CCReader> captionReader_;
};

// Byte reads at file positions through the atom library (raising MP4Error).
class FileBytes {
 public:
  explicit FileBytes(mp4::MP4File& file) : file_(file) {}
  uint8_t u8(uint64_t position);
  uint16_t u16(uint64_t position);
  uint32_t u32(uint64_t position);
  uint64_t u64(uint64_t position);
  void bytes(uint64_t position, uint8_t* out, uint64_t count);

 private:
  mp4::MP4File& file_;
};

// The packed language 16 bits of a track's version-0 media header at
// "moov.trak[index].mdia.mdhd"; the value unchanged without the atom.
void readTrackLanguage(mp4::MP4File& file, uint32_t index, int32_t* language);

// Audio record of one sound track (may raise MP4Error for the sound version).
AudioRecord buildAudioRecord(mp4::MP4File& file, uint32_t index, int32_t trackId, uint32_t sampleEntryType);
// Whether the reader delivers a sound track of this record: integer PCM
// ("twos", "sowt", "raw ", "in24", "lpcm"), G.711 ("ulaw", "alaw") or AAC in "mp4a".
bool isReadableSound(const AudioRecord& record);
// A sound track of plain AAC-LC, for which a decoder's answers are its
// configuration's own: object type 2 at 32, 44.1 or 48 kHz by index, one to
// six channels by configuration, 1024-sample frames, no core coder, no
// extension, and SBR either unsignalled (2 bytes; no stream at these rates
// carries it) or signalled absent (the 5-byte form FFmpeg's encoder writes).
struct PlainAacLc {
  int32_t sampleRate = 0, channels = 0;
};
// Its rate and channels; nothing for any other track.
std::optional<PlainAacLc> plainAacLc(const AudioRecord& record);
// Channel labels of a layout tag; empty for an unknown tag.
std::vector<int32_t> expandChannelLayoutTag(uint32_t tag);
// "mdta" keys and items below a "moov" or "trak" atom.
bool readMetadataItems(mp4::MP4Atom* atom, MetadataItems* items, std::string* handlerType);

}  // namespace vorlan::mov
