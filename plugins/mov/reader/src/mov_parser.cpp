#include "mov_parser.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "file_info_tables.h"
#include "saturate.h"
#include "timecode_frames.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "trv/glue/audio.h"
#include "trv/glue/captions.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/rows.h"
#include "trv/glue/sample.h"
#include "trv/glue/source_range.h"
#include "trv/glue/timecode.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::mov {

namespace {

// Both the size of the per-thread PCM buffer and the most bytes a single PCM read may ask for; the
// two must stay equal.
constexpr uint32_t kTempBytes = 1048576;
// Bounds the fixed metadata tables, output buffer included. The loops that add buffers stop at
// this count, so raising it means raising what the reader of those tables accepts.
constexpr int32_t kMaxBuffers = 128;
constexpr uint32_t kMaxGopWalk = 1u << 20;

// A data sample slot released unless handed on.
struct DataSlot {
  TRVDataSample* data = nullptr;
  // Lets each early return in the readers drop a half-filled sample without its own clean-up code.
  ~DataSlot() { trv::safeRelease(&data); }
  // Passes the reference to the caller and empties the slot, so the destructor does not release
  // what now belongs to someone else.
  TRVDataSample* release() {
    TRVDataSample* d = data;
    data = nullptr;
    return d;
  }
};

}  // namespace

// These are the references the parser itself holds: the last sound range, the decoder loader and
// the logger.
MovParser::~MovParser() {
  trv::safeRelease(&lastSoundRange_);
  trv::safeRelease(&loader_);
  trv::safeRelease(&logger_);
}

void MovParser::log(const std::string& text, const char* function, int32_t line) {
  // Text logged before a logger is set is dropped, which is why messages about left-out tracks are
  // held back until one is there.
  if (logger_ != nullptr) logger_->log(5, text.c_str(), this, function, line);
}

TRVStatus MovParser::open(const wchar_t* path) {
  try {
    readAhead_.clear();
    if (!description_.analyse(path)) {
      log("failed to open file " + (path ? vorlan::toUtf8(path) : std::string()), "MovParser::open", __LINE__);
      return kStatusUnsupportedFile;
    }
    const VideoRecord& v = description_.videoTracks.front();
    rateDenominator_ = 1000 + (v.nonIntegerRate ? 1 : 0);
    timecodeMultiple_ = mp4::TimecodeMultiple(v.roundedRate, description_.timecodeFramesPerSecond);
    timecodeDivisor_ = mp4::TimecodeDivisor(v.roundedRate, description_.timecodeFramesPerSecond);
    timecodePhase_ = timecodePhase(description_, description_.timecodeSampleOffset, timecodeMultiple_);
    path_ = vorlan::pathToUtf8(path);
    sourceFile_.reset();
    sourceFileTried_ = false;
    trv::safeRelease(&lastSoundRange_);
    soundAsRanges_ = true;
    opened_ = true;
    logLeftOutTracks();
    return kStatusOk;
  } catch (...) {
    return kStatusUnsupportedFile;
  }
}

// One line per track left out of the movie, once a logger is there (the
// engine hands it over after the open).
void MovParser::logLeftOutTracks() {
  // Both open and setProperty call this. Whichever supplies the last missing condition prints the
  // lines, and the flag keeps later calls from repeating them.
  if (logger_ == nullptr || leftOutLogged_ || !opened_) return;
  leftOutLogged_ = true;
  for (const UnsupportedTrack& t : description_.unsupportedTracks) {
    // The four bytes of the entry type, highest first, spell its code: 0x61632D33 becomes "ac-3".
    // The closing zero makes it a C string.
    const char code[5] = {char(t.sampleEntryType >> 24), char(t.sampleEntryType >> 16), char(t.sampleEntryType >> 8),
                          char(t.sampleEntryType), 0};
    log("sound track " + std::to_string(t.trackId) + " left out: unsupported coding '" + code + "'",
        "MovParser::open", __LINE__);
  }
}

// The frame number is both input and output: it is moved to the point the description gives for
// the two codings tested below, and left as it is for others.
TRVStatus MovParser::seek(uint32_t* frame) {
  if (frame == nullptr) {
    log("wrong pointer of frame number ", "MovParser::seek", __LINE__);
    return kStatusWrongPointer;
  }
  if (!opened_) {
    log("out of memory", "MovParser::seek", __LINE__);
    return kStatusUnsupportedFile;
  }
  const VideoRecord& v = description_.videoTracks.front();
  if (v.isXdcam || v.isH264) *frame = description_.seekPoint(v.trackId, *frame);
  return kStatusOk;
}

// The time code of a frame in video frames: a value of a slower time-code
// track counts `multiple` frames, the frame's place among them added; one
// of a faster track counts a video frame every `divisor` values. The
// track's offset already counts video frames.
int32_t MovParser::timecodeOf(int32_t frame) {
  const uint32_t m = timecodeMultiple_, d = timecodeDivisor_;
  const uint32_t F = static_cast<uint32_t>(description_.firstTimecode);
  const uint32_t offset = static_cast<uint32_t>(description_.timecodeSampleOffset);
  // A time code that starts late has its first sample after the movie's first frame.
  const int64_t id = int64_t{frame} + description_.timecodeSampleOffset + 1;
  uint32_t v = 0;
  if (id > 0 && id <= UINT32_MAX && readTimecodeValue(description_, static_cast<uint32_t>(id), &v)) {
    if (m == 1) return static_cast<int32_t>(v / d);
    const int64_t place = (int64_t{timecodePhase_} + frame) % m;
    return static_cast<int32_t>(v * m + static_cast<uint32_t>(place < 0 ? place + m : place));
  }
  return static_cast<int32_t>(F * m / d + offset + static_cast<uint32_t>(frame));
}

// Bits 1, 2 and 4 of the mask ask for picture, sound and captions; further flags choose file
// ranges over copies. A failed picture ends the call without a sample, whereas failed sound or
// captions are logged and the sample is still built from what there is.
TRVStatus MovParser::read(int32_t frame, TRVSample** out, int32_t mask) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  // Asking for nothing succeeds with a null sample, even before a movie is open.
  if (mask == 0) return kStatusOk;
  if (!opened_) return kStatusReadError;
  try {
    DataSlot video, audio, captions;
    const VideoRecord& v = description_.videoTracks.front();
    // The frames of a picture's lead-in have no picture of their own (the
    // chain that decodes shows black for them), nor have long-GOP frames of
    // a gap (it shows the picture before).
    if ((mask & 1) && !v.noVideo && (frame < 0 || frame >= v.leadFrames)) {
      bool gap = false;
      // Frames below 0 are the pictures before a cut inside a GOP.
      const int32_t sample = frame < 0 ? frame : v.sampleFrame(frame - v.leadFrames, &gap);
      // sampleFrame turns a presented frame into the track's own sample position and reports
      // whether it falls in a gap. A gap frame is read only for a track whose gaps have pictures;
      // otherwise the sample goes out without one.
      if (!gap || v.gapsHavePictures) {
        const TRVStatus status = readVideo(sample, &video.data, (mask & trv::kReadVideoAsSourceRange) != 0);
        // Returning here skips sound and captions; the slots release whatever they hold.
        if (status != kStatusOk) return status;
      }
    }
    TRVStatus status = kStatusOk;
    if (mask & 2) {
      const TRVStatus a = readAudio(frame, &audio.data, (mask & trv::kReadAudioAsSourceRange) != 0);
      if (a != kStatusOk) {
        log("failed to read audio, frame number - " + std::to_string(frame) + ", errorCode - " + std::to_string(a),
            "MovParser::read", __LINE__);
        status = a;
      }
    }
    if ((mask & 4) && description_.captionKind != -2) {
      status = readCaptions(frame, &captions.data);
      if (status != kStatusOk) log("read caption error " + std::to_string(status), "MovParser::read", __LINE__);
    }
    // Worked out even when the picture is missing, so lead-in and gap frames still carry a time
    // code.
    const int32_t timecode = timecodeOf(frame);
    // Parts that were not asked for or not found go in as null. The slots are not emptied here, so
    // their own references end with this function.
    if (trv::createSample(out, video.data, audio.data, captions.data, nullptr, 0, 0, rateDenominator_, frame,
                          timecode) != kStatusOk) {
      log("failed to read sample number " + std::to_string(frame) + ": out of memory", "MovParser::read", __LINE__);
      status = kStatusOutOfMemory;
    }
    return status;
  } catch (...) {
    // The pointer was cleared at the start, so it holds either nothing or the sample just made,
    // and the caller is not left with a sample beside an error.
    trv::safeRelease(out);
    return kStatusReadError;
  }
}

std::shared_ptr<const SourceFile> MovParser::sourceFile() {
  // The file is opened on first need and tried once per opened movie. A failed try is remembered
  // as null, and callers then copy bytes instead of trying again for every frame.
  if (!sourceFileTried_) {
    sourceFileTried_ = true;
    sourceFile_ = SourceFile::open(path_);
  }
  return sourceFile_;
}

// The bytes come from one of three places: a picture already read ahead, a range that only names
// the place in the file, or a fresh buffer filled here. All three must also supply the composition
// offset and the sync flag for the metadata.
TRVStatus MovParser::readVideo(int32_t frame, TRVDataSample** out, bool asRange) {
  const VideoRecord& v = description_.videoTracks.front();
  // Frames count from 0 and samples from 1: frame 0 with first sample 0 is sample 1, and frame -1
  // with first sample 3 is sample 3, a picture before the cut.
  const int64_t id = int64_t{frame} + v.firstSample + 1;
  if (id <= 0 || id > UINT32_MAX) return kStatusReadError;
  const int32_t size = description_.sampleSize(v.trackId, static_cast<uint32_t>(id));
  if (size <= 0) {
    log("failed to get sample video size, frame number - " + std::to_string(frame), "MovParser::read", __LINE__);
    return kStatusReadError;
  }
  // The table's size is compared with what the file really holds, so a file cut short gives an
  // error instead of a partly filled picture.
  if (description_.sampleSizeInFile(v.trackId, static_cast<uint32_t>(id)) != size) {
    log("failed to read video data - video track id " + std::to_string(v.trackId) + ", frame number - " +
            std::to_string(frame) + ", offset - " + std::to_string(v.firstSample) + ": the sample ends past the file",
        "MovParser::read", __LINE__);
    return kStatusReadError;
  }
  uint32_t stride = 1;
  // An uncompressed picture is given as rows: 4147200 bytes over 1080 lines make 3840 bytes a row.
  // Compressed data has no rows and keeps a stride of 1.
  if (v.isUncompressed && v.height > 0) stride = static_cast<uint32_t>(size) / static_cast<uint32_t>(v.height);
  const uint32_t bytes = static_cast<uint32_t>(size);
  DataSlot slot;
  uint64_t renderingOffset = 0;
  bool sync = false;
  uint64_t place = 0;
  const std::shared_ptr<const SourceFile> file = asRange ? sourceFile() : nullptr;
  // A range needs both an open file and a known place. When either is missing the picture is
  // copied, so asking for a range is a wish and not a condition.
  const bool range =
      file && description_.samplePlace(v.trackId, static_cast<uint32_t>(id), &place, &renderingOffset, &sync);
  PictureReadAhead::Picture ahead;
  // Pictures read ahead are copies, so they are of no use to a caller who wants a range.
  if (!asRange) slot.data = readAhead_.take(description_, v, static_cast<uint32_t>(id), &ahead);
  if (slot.data != nullptr) {
    renderingOffset = ahead.renderingOffset;
    sync = ahead.sync;
  } else if (range) {
    if (createSourceRangeSample(&slot.data, file, place, bytes, stride) != kStatusOk) {
      log("out of memory", "MovParser::read", __LINE__);
      return kStatusOutOfMemory;
    }
  } else if (trv::createDataSample(&slot.data, nullptr, &bytes, &stride, 1, nullptr, nullptr) != kStatusOk) {
    log("out of memory", "MovParser::read", __LINE__);
    return kStatusOutOfMemory;
  }
  uint32_t got = bytes;
  // Reads only when neither a range nor a read-ahead picture with an id has supplied the data; the
  // same call then fills in the offset and the sync flag.
  if (!range && ahead.id == 0 && !description_.readSample(v.trackId, static_cast<uint8_t*>(slot.data->getBuffer(0)), &got,
                                        static_cast<uint32_t>(id), &renderingOffset, &sync)) {
    log("failed to read video data - video track id " + std::to_string(v.trackId) + ", frame number - " +
            std::to_string(frame) + ", offset - " + std::to_string(v.firstSample),
        "MovParser::read", __LINE__);
    return kStatusReadError;
  }
  // A fixed 24-byte record: the sync flag at byte 0, the kind at 4 and the composition offset at
  // 12. The rest stays zero. The integers go in by memcpy because a byte array gives no alignment
  // for them.
  uint8_t info[24] = {};
  info[0] = sync ? 1 : 0;
  const int32_t kind = 1;
  // The composition offset in frames: the signed offset in ticks over the
  // frame's duration, rounded to the nearest frame.
  int32_t offset = 0;
  if (v.frameTicks != 0) {
    // Only the low 32 bits count and they are signed: 0xFFFFFC18 means -1000 ticks, one frame
    // earlier at 1000 ticks a frame.
    int64_t ticks = static_cast<int32_t>(static_cast<uint32_t>(renderingOffset));
    // Across gaps the frames are numbered as presented: the offset also
    // counts the frames by which the sample's decode time lies past its
    // frame number, less the gap frames numbered before it.
    if (!v.gaps.empty()) {
      const uint64_t first = description_.sampleTime(v.trackId, static_cast<uint32_t>(v.firstSample) + 1);
      // Sample times are read for the first shown sample and for this one. At 1000 ticks a frame,
      // a sample decoded 5000 ticks after the first but numbered as frame 3 gains 5000 - 3000 =
      // 2000 ticks, which is two frames.
      const uint64_t at = description_.sampleTime(v.trackId, static_cast<uint32_t>(id));
      const int64_t numbered = int64_t{v.frameOfSample(frame)} * v.frameTicks;
      // The inner minimum makes a sample decoded before the first one count as 0 instead of
      // wrapping, and the outer one keeps the signed sum from overflowing on damaged times.
      ticks += static_cast<int64_t>(std::min<uint64_t>(at - std::min(at, first), INT64_MAX / 4)) - numbered;
    }
    const int64_t half = v.frameTicks / 2;
    // Integer division cuts towards zero, so half a frame is added with the sign of the value: at
    // 1000 ticks a frame, 1500 gives 2 and -1500 gives -2.
    offset = saturatingInt(static_cast<double>((ticks >= 0 ? ticks + half : ticks - half) / int64_t{v.frameTicks}));
  }
  std::memcpy(info + 4, &kind, 4);
  std::memcpy(info + 12, &offset, 4);
  slot.data->setMetadata(0, info, sizeof info);
  *out = slot.release();
  return kStatusOk;
}

// A movie without sound succeeds and leaves the output null. The first track's coding picks the
// path for all of them.
TRVStatus MovParser::readAudio(int32_t frame, TRVDataSample** out, bool asRange) {
  if (description_.audioTracks.empty()) return kStatusOk;
  const AudioRecord& first = description_.audioTracks.front();
  if (first.compressed) return readAacAudio(frame, out);
  return readPcmAudio(frame, out, asRange);
}

// Learns from a real decoder what the movie's tables do not tell: how many samples each unit
// decodes to and at what rate they come out. It hands over every configuration first, then the
// first two units of each track, and only then asks for the results.
void MovParser::prepareAacTracks() {
  const auto& tracks = description_.audioTracks;
  // Filled before the loader is looked at, so the defaults stand when there is no decoder, and the
  // vector is no longer empty, which stops readAacAudio from preparing again on every frame.
  aacFrameLengths_.resize(tracks.size(), 1024);
  if (loader_ == nullptr) return;
  TRVFilter* decoder = nullptr;
  loader_->createDecoder(&decoder, kCodecAac, -1);
  if (decoder == nullptr) return;
  // Each track takes two buffers, so 128 buffers allow 64 tracks; tracks beyond that are not fed.
  const size_t count = std::min<size_t>(tracks.size(), kMaxBuffers / 2);
  for (size_t i = 0; i < count; ++i) {
    trv::prop::AudioTrack info;
    info.index = static_cast<int32_t>(i);
    info.channels = tracks[i].channels;
    info.bitsPerSample = 16;
    info.sampleRate = tracks[i].sampleRate;
    info.compressed = 1;
    info.secondConfigLength = static_cast<uint32_t>(tracks[i].audioSpecificConfigLength);
    std::memcpy(info.secondConfig, tracks[i].audioSpecificConfig, static_cast<size_t>(tracks[i].audioSpecificConfigLength));
    TRVProperty record = trv::makeProperty(info);
    decoder->setProperty(&record);
  }
  std::vector<uint32_t> sizes, strides;
  int32_t map[1 + kMaxBuffers] = {};
  for (size_t i = 0; i < count; ++i) {
    for (uint32_t s = 1; s <= 2; ++s) {
      // Entry 0 will hold the number of buffers, and entry 1 + b names the track of buffer b. Two
      // tracks give 4, 0, 0, 1, 1.
      map[1 + sizes.size()] = static_cast<int32_t>(i);
      // A missing unit, as in a track with a single sample, becomes an empty buffer and not an
      // error, which keeps the fixed pairing of buffers and tracks.
      sizes.push_back(static_cast<uint32_t>(std::max(description_.sampleSizeInFile(tracks[i].trackId, s), 0)));
      strides.push_back(1);
    }
  }
  map[0] = static_cast<int32_t>(sizes.size());
  DataSlot slot;
  TRVSample* sample = nullptr;
  if (trv::createDataSample(&slot.data, nullptr, sizes.data(), strides.data(), static_cast<int32_t>(sizes.size()),
                            nullptr, nullptr) == kStatusOk) {
    for (size_t b = 0; b < sizes.size(); ++b) {
      auto* buffer = static_cast<uint8_t*>(slot.data->getBuffer(static_cast<int32_t>(b)));
      if (buffer == nullptr || sizes[b] == 0) continue;
      // Cleared first because the result of the read is ignored: a short or failed read leaves
      // zeros, not leftover memory.
      std::memset(buffer, 0, sizes[b]);
      uint32_t got = sizes[b];
      // The order of the buffers gives back track and sample: buffer 3 is track 3 / 2 = 1, sample
      // 3 % 2 + 1 = 2.
      description_.readSample(tracks[b / 2].trackId, buffer, &got, static_cast<uint32_t>(b % 2 + 1));
    }
    slot.data->setMetadata(1, map, sizeof map);
    if (trv::createSample(&sample, nullptr, slot.data, nullptr, nullptr, 0, 0, 0, 0, 0) == kStatusOk) {
      decoder->process(sample);
      decoder->endOfStream(1, 0);
    }
  }
  for (size_t i = 0; i < tracks.size(); ++i) {
    TRVProperty record = trv::makeProperty(kPropAudioTrack);
    record.write<int32_t>(4, static_cast<int32_t>(i));
    if (decoder->getProperty(&record) != kStatusOk) continue;
    const int32_t length = record.read<int32_t>(172);
    // A track the decoder gives no length for keeps the default of 1024.
    if (length > 0) aacFrameLengths_[i] = static_cast<uint32_t>(length);
    // One rate serves all tracks: the last one that answers sets it.
    aacOutputRate_ = record.read<int32_t>(24);
  }
  trv::safeRelease(&sample);
  trv::safeRelease(&decoder);
}

// Builds a sample whose buffer 0 is room for the frame's decoded sound and whose further buffers
// are the coded units covering the frame. Two metadata tables tell the decoder which track each
// unit belongs to, its number, and how many decoded samples to skip.
TRVStatus MovParser::readAacAudio(int32_t frame, TRVDataSample** out) {
  const auto& tracks = description_.audioTracks;
  if (aacFrameLengths_.empty()) {
    // Set before the probe, so that the track's own rate is the one judged when no decoder
    // answers.
    aacOutputRate_ = tracks.front().sampleRate;
    prepareAacTracks();
  }
  const VideoRecord& v = description_.videoTracks.front();
  const int32_t R = v.roundedRate * 1000, D = 1000 + v.nonIntegerRate;
  int32_t channels = 0;
  for (const auto& t : tracks) channels += t.channels;
  const uint32_t B = static_cast<uint32_t>(tracks.front().bitsPerSample / 8);
  // The count depends on the frame number because a frame need not last a whole number of samples:
  // at 30000/1001 it lasts 1601.6 samples of 48000 Hz. At 25 frames a second it is an even 1920.
  const uint32_t perFrame = static_cast<uint32_t>(std::max(trv::audioSamplesPerFrame(frame, R, D), 0));
  std::vector<uint32_t> sizes = {B * perFrame * static_cast<uint32_t>(channels)};
  std::vector<uint32_t> strides = {B * static_cast<uint32_t>(channels)};
  struct Unit {
    size_t track;
    uint32_t sampleId;
  };
  std::vector<Unit> units;
  // Entry 0 holds the number of buffers, followed by a pair for each buffer: unit number and
  // samples to skip. One more entry per buffer leaves room for the silence table, hence three per
  // buffer. Buffer 0 holds no unit and is marked -1.
  int32_t unitEntries[1 + 3 * kMaxBuffers] = {};
  unitEntries[1] = -1;
  // Per buffer, the samples of silence the frame starts with before its
  // unit's sound begins: a track's first unit, in the frame its lead-in
  // (a leading empty edit) ends inside.
  int32_t silenceBefore[kMaxBuffers] = {};
  bool silenceGiven = false;
  // The rate that counts is the decoder's output, since an AAC track may be coded at 24000 Hz and
  // still come out at 48000.
  if (refuseRate(tracks.front(), aacOutputRate_)) return kStatusUnsupportedFile;
  {
    for (size_t t = 0; t < tracks.size(); ++t) {
      // Presented samples from where the track begins (after a leading empty
      // edit), as positions in the track's media from its first unit on.
      const int64_t before = trv::audioSamplesBeforeFrame(frame, R, D) - tracks[t].leadIn;
      const int64_t after = trv::audioSamplesBeforeFrame(frame + 1, R, D) - tracks[t].leadIn;
      // The track has not begun by the end of this frame, so it adds no units. With a lead-in of
      // 3000 samples and 1920 a frame, frame 0 ends at -1080 and is skipped.
      if (tracks[t].leadIn > 0 && after <= 0) continue;
      const int64_t L = aacFrameLengths_[t] == 0 ? 1024 : aacFrameLengths_[t];
      // A frame in which the track begins has a negative start; the units are then counted from
      // the track's beginning and the missing part is reported as silence.
      const int64_t shown = tracks[t].leadIn > 0 ? std::max<int64_t>(before, 0) : before;
      // The first sample counts whole units and is turned into decoded samples, while the edit
      // offset is in samples already.
      const int64_t base = int64_t{tracks[t].firstSample} * L + tracks[t].editOffset;
      const int64_t from = shown + base, to = after + base;
      if (from < 0) return kStatusReadError;
      // The unit before the frame's first one primes the decoder (from the
      // track's first unit at its start); the frame's last unit is the one
      // that starts inside it. The decoder drops units it has decoded already
      // and the samples that come before the frame.
      const int64_t first = shown <= 0 ? 0 : std::max<int64_t>(from / L - 1, 0);
      // Rounded up, so that a unit reached only in part is included: (5760 + 1023) / 1024 = 6
      // makes unit 5 the last. The track's end limits it, and a frame past that gets no units.
      const int64_t end = std::min<int64_t>(tracks[t].sampleCount, (to + L - 1) / L);
      // The buffer limit also keeps the writes below inside the fixed tables.
      for (int64_t n = first; n < end && sizes.size() < kMaxBuffers; ++n) {
        const int32_t size = description_.sampleSizeInFile(tracks[t].trackId, static_cast<uint32_t>(n + 1));
        if (size <= 0) {
          log("failed to read audio track, id - " + std::to_string(tracks[t].trackId), "MovParser::readAudio", __LINE__);
          return kStatusReadError;
        }
        // Must come before the push_back calls, because the current size is the index the new
        // buffer is about to get.
        unitEntries[1 + 2 * sizes.size()] = static_cast<int32_t>(n);
        // Every unit of the frame carries the same number of samples to skip, counted from the
        // start of the first unit: 3840 - 2 * 1024 = 1792.
        unitEntries[2 + 2 * sizes.size()] = static_cast<int32_t>(from - first * L);
        if (n == first && tracks[t].leadIn > 0 && before < 0) {
          // For a lead-in of 3000, frame 1 starts at 1920 - 3000, so its first 1080 samples are
          // silent and 840 are heard.
          silenceBefore[sizes.size()] = static_cast<int32_t>(-before);
          silenceGiven = true;
        }
        sizes.push_back(static_cast<uint32_t>(size));
        strides.push_back(1);
        units.push_back({t, static_cast<uint32_t>(n + 1)});
      }
    }
  }
  DataSlot slot;
  if (trv::createDataSample(&slot.data, nullptr, sizes.data(), strides.data(), static_cast<int32_t>(sizes.size()),
                            nullptr, nullptr) != kStatusOk)
    return kStatusOutOfMemory;
  // The output starts as silence, which is what remains wherever no unit is decoded into it.
  if (sizes[0] != 0) std::memset(slot.data->getBuffer(0), 0, sizes[0]);
  int32_t map[1 + kMaxBuffers] = {};
  map[0] = static_cast<int32_t>(sizes.size());
  map[1] = -1;
  TRVStatus status = kStatusOk;
  for (size_t u = 0; u < units.size(); ++u) {
    // Units count from 0 but buffer 0 is the output, so everything for a unit lies one buffer
    // further on.
    const int32_t buffer = static_cast<int32_t>(u + 1);
    uint32_t got = sizes[u + 1];
    map[1 + buffer] = static_cast<int32_t>(units[u].track);
    if (!description_.readSample(tracks[units[u].track].trackId, static_cast<uint8_t*>(slot.data->getBuffer(buffer)),
                                 &got, units[u].sampleId)) {
      log("failed to read audio track, id - " + std::to_string(tracks[units[u].track].trackId),
          "MovParser::readAudio", __LINE__);
      status = kStatusReadError;
      // The loop ends here but the metadata is still set and the sample still handed over along
      // with the error.
      break;
    }
  }
  slot.data->setMetadata(kMetaAacBufferMap, map, sizeof map);
  unitEntries[0] = map[0];
  // The silence table, when a track's sound begins inside the frame, follows
  // the numbering: one entry per buffer after the unit and lead pairs.
  size_t entries = 1 + 2 * sizes.size();
  // Without a late start the table is left out and the metadata is shorter: five buffers give 11
  // entries, and 16 with the silence.
  if (silenceGiven) {
    std::copy(silenceBefore, silenceBefore + sizes.size(), unitEntries + entries);
    entries += sizes.size();
  }
  slot.data->setMetadata(kMetaAacUnits, unitEntries, static_cast<int32_t>(sizeof(int32_t) * entries));
  *out = slot.release();
  return status;
}

namespace {

// G.711 samples as 16-bit linear values, as the standard expands them.
int16_t expandMuLaw(uint8_t code) {
  const uint8_t u = static_cast<uint8_t>(~code);
  // The bias of 0x84 is added before the shift and taken off after it. Code 0xFF gives 0, and code
  // 0x00 gives (252 << 7) - 132 = 32124, made negative by its sign bit.
  const int32_t magnitude = ((((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4)) - 0x84;
  return static_cast<int16_t>(u & 0x80 ? -magnitude : magnitude);
}

// Unlike the other law, a set sign bit here means positive, and the smallest magnitude is 8, not
// 0: 0xD5 gives 8 and 0x55 gives -8. The largest, 0x2A, gives -(504 << 6) = -32256.
int16_t expandALaw(uint8_t code) {
  const uint8_t a = code ^ 0x55;
  const int32_t segment = (a & 0x70) >> 4;
  int32_t magnitude = (a & 0x0F) << 4;
  magnitude += segment == 0 ? 8 : 0x108;
  if (segment > 1) magnitude <<= segment - 1;
  return static_cast<int16_t>(a & 0x80 ? magnitude : -magnitude);
}

// Rows of one track's samples (width in bytes and byte order of the file,
// or one G.711 byte) into the interleaved output: each sample little-endian,
// left-justified in the output width. 8-bit samples are stored signed
// ("twos", "sowt") or unsigned (the others).
void placeRows(const uint8_t* from, uint32_t width, bool bigEndian, int32_t companding, bool signedBytes,
               uint32_t channels, uint8_t* to, uint32_t outWidth, uint32_t outStride, uint64_t rows) {
  if (companding != 0) {
    for (uint64_t r = 0; r < rows; ++r) {
      uint8_t* row = to + r * outStride;
      for (uint32_t c = 0; c < channels; ++c) {
        const int16_t v = companding == 1 ? expandMuLaw(*from++) : expandALaw(*from++);
        uint8_t* sample = row + c * outWidth;
        std::memset(sample, 0, outWidth - 2);
        sample[outWidth - 2] = static_cast<uint8_t>(v & 0xFF);
        sample[outWidth - 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
      }
    }
    return;
  }
  if (width == 1) {
    // 8-bit output is unsigned and wider output signed: a byte stored the
    // other way has its sign bit turned.
    const uint8_t flip = signedBytes == (outWidth == 1) ? 0x80u : 0u;
    for (uint64_t r = 0; r < rows; ++r) {
      uint8_t* row = to + r * outStride;
      for (uint32_t c = 0; c < channels; ++c) {
        uint8_t* sample = row + c * outWidth;
        std::memset(sample, 0, outWidth - 1);
        sample[outWidth - 1] = static_cast<uint8_t>(*from++ ^ flip);
      }
    }
    return;
  }
  if (width == outWidth && !bigEndian) {
    trv::copyStridedRows(from, to, width * channels, outStride, static_cast<uint32_t>(rows), width * channels);
    return;
  }
  for (uint64_t r = 0; r < rows; ++r) {
    uint8_t* row = to + r * outStride;
    for (uint32_t c = 0; c < channels; ++c, from += width) {
      uint8_t* sample = row + c * outWidth;
      std::memset(sample, 0, outWidth - width);
      for (uint32_t b = 0; b < width; ++b) sample[outWidth - width + b] = from[bigEndian ? width - 1 - b : b];
    }
  }
}

// The buffer PCM chunks are read into, one a thread, made once and never
// cleared: each read fills what it uses.
uint8_t* pcmReadBuffer() {
  thread_local const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kTempBytes]);
  // The contents last only until the next PCM read on the same thread, so callers must take what
  // they need before reading again.
  return buffer.get();
}

}  // namespace

bool MovParser::refuseRate(const AudioRecord& t, int32_t rate) {
  if (rate == 48000) return false;
  // Called for every frame, so the set of track ids limits the message to one per track; insert
  // reports true only the first time.
  if (rateLogged_.insert(t.trackId).second)
    log("unsupported sample rate " + std::to_string(rate) + " Hz (the audio is read at 48000 Hz): track id " +
            std::to_string(t.trackId),
        "MovParser::readAudio", __LINE__);
  return true;
}

bool MovParser::pcmAsRange(uint32_t frameBytes, uint32_t samples, int64_t before, TRVDataSample** out) {
  const AudioRecord& t = description_.audioTracks.front();
  // Its bytes are the output's as they are: little-endian, not companded,
  // not signed bytes, no silence of a delayed start in the frame.
  if (samples == 0 || t.bigEndian != 0 || t.companding != 0 || t.signedBytes != 0 || before < t.leadIn) return false;
  const int64_t n = before - t.leadIn + t.firstSample + 1;
  if (n <= 0 || n + samples - 1 > t.sampleCount || n > UINT32_MAX) return false;
  // The frame's samples as the pieces of the chunks they lie in.
  std::vector<trv::SourcePiece> pieces;
  for (uint64_t left = uint64_t{samples} * frameBytes, next = static_cast<uint64_t>(n); left > 0;) {
    trv::SourcePiece run;
    if (pieces.size() == trv::kMaxSourcePieces || next > UINT32_MAX ||
        !description_.pcmRun(t.trackId, static_cast<uint32_t>(next), frameBytes, left, &run))
      return false;
    if (!pieces.empty() && pieces.back().offset + pieces.back().length == run.offset)
      pieces.back().length += run.length;
    else
      pieces.push_back(run);
    left -= run.length;
    next += run.length / frameBytes;
  }
  const std::shared_ptr<const SourceFile> file = sourceFile();
  return file && createSourcePiecesSample(out, file, std::move(pieces), 1) == kStatusOk;
}

TRVStatus MovParser::readPcmAudio(int32_t frame, TRVDataSample** out, bool asRange) {
  const auto& tracks = description_.audioTracks;
  const VideoRecord& v = description_.videoTracks.front();
  const int32_t R = v.roundedRate * 1000, D = 1000 + v.nonIntegerRate;
  // Every track keeps its own width and byte order; the output is
  // little-endian at the widest of them.
  uint32_t B = 0, C = 0;
  for (const AudioRecord& t : tracks) {
    if (t.channels <= 0 || t.bitsPerSample <= 0 || t.bitsPerSample % 8 != 0 || t.bitsPerSample > 32) {
      log("failed to read audio track, id - " + std::to_string(t.trackId), "MovParser::readAudio", __LINE__);
      return kStatusReadError;
    }
    if (refuseRate(t, t.sampleRate)) return kStatusUnsupportedFile;
    B = std::max(B, static_cast<uint32_t>(t.bitsPerSample / 8));
    C += static_cast<uint32_t>(t.channels);
  }
  const uint32_t frameBytes = B * C;
  if (frameBytes == 0 || frameBytes > 4096) return kStatusReadError;
  const uint32_t J = static_cast<uint32_t>(std::max(trv::audioSamplesPerFrame(frame, R, D), 0));
  const uint32_t total = frameBytes * J;
  const int64_t before = trv::audioSamplesBeforeFrame(frame, R, D);
  if (asRange && soundAsRanges_ && lastSoundRange_ != nullptr) {
    if (!trv::answersSource(lastSoundRange_)) soundAsRanges_ = false;
    trv::safeRelease(&lastSoundRange_);
  }
  if (asRange && soundAsRanges_ && tracks.size() == 1 && pcmAsRange(frameBytes, J, before, out)) {
    lastSoundRange_ = *out;
    lastSoundRange_->addRef();
    return kStatusOk;
  }
  DataSlot slot;
  const uint32_t stride = 1;
  if (trv::createDataSample(&slot.data, nullptr, &total, &stride, 1, nullptr, nullptr) != kStatusOk)
    return kStatusOutOfMemory;
  auto* buffer = static_cast<uint8_t*>(slot.data->getBuffer(0));
  // Silence where no track's sound lies: 128 for 8-bit samples.
  if (total) trv::fillSilence(buffer, B, B, total / B);
  uint8_t* const temp = pcmReadBuffer();
  // Where each track's reading stands. The tracks are read a chunk each in
  // turn: an interleaved movie holds its tracks' chunks side by side, so
  // the reads go on through the file instead of coming back for every track.
  struct Cursor {
    int64_t n = 0;          // the next sample
    int64_t remaining = 0;  // rows still wanted
    uint64_t row = 0;       // the next row of the output
    uint32_t width = 0, channels = 0, groupStart = 0;
  };
  std::vector<Cursor> cursors(tracks.size());
  uint32_t groupStart = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const AudioRecord& t = tracks[i];
    Cursor& c = cursors[i];
    c.width = t.companding != 0 ? 1 : static_cast<uint32_t>(t.bitsPerSample / 8);
    c.channels = static_cast<uint32_t>(t.channels);
    c.groupStart = groupStart;
    groupStart += c.channels;
    // A track delayed by a leading empty edit is silent until it begins.
    int64_t start = before - t.leadIn;
    if (start < 0 && t.leadIn > 0) {
      c.row = static_cast<uint64_t>(std::min<int64_t>(-start, J));
      start = 0;
    }
    c.n = start + t.firstSample + 1;
    if (c.n <= 0) {
      *out = slot.release();
      return kStatusReadError;
    }
    c.remaining = static_cast<int64_t>(J) - static_cast<int64_t>(c.row);
  }
  for (bool reading = true; reading;) {
    reading = false;
    for (size_t i = 0; i < tracks.size(); ++i) {
      const AudioRecord& t = tracks[i];
      Cursor& c = cursors[i];
      if (c.remaining <= 0 || c.n > t.sampleCount) continue;
      uint32_t got = kTempBytes;
      if (!description_.readSample(t.trackId, temp, &got, static_cast<uint32_t>(c.n))) {
        if (tracks.size() == 1)
          log("failed to read audio track, id - " + std::to_string(t.trackId), "MovParser::readAudio", __LINE__);
        else
          log("failed to read audio track, number - " + std::to_string(i) + ", from " + std::to_string(tracks.size()) +
                  ", id " + std::to_string(t.trackId),
              "MovParser::readAudio", __LINE__);
        *out = slot.release();
        return kStatusReadError;
      }
      const int64_t rows = got / (c.width * c.channels);
      const int64_t copy = std::min(rows, c.remaining);
      placeRows(temp, c.width, t.bigEndian != 0, t.companding, t.signedBytes != 0, c.channels,
                buffer + c.row * frameBytes + c.groupStart * B, B, frameBytes, static_cast<uint64_t>(copy));
      if (rows == 0) {
        c.remaining = 0;
        continue;
      }
      c.n += rows;
      c.remaining -= copy;
      c.row += static_cast<uint64_t>(copy);
      reading = true;
    }
  }
  *out = slot.release();
  return kStatusOk;
}

// Caption data goes out in one of three forms: padding where the track has nothing for the frame,
// a packet built from a "c608" pair of byte pairs, or a "c708" payload behind a short header made
// here.
TRVStatus MovParser::readCaptions(int32_t frame, TRVDataSample** out) {
  if (out == nullptr) return kStatusWrongPointer;
  const int64_t id = int64_t{frame} + description_.captionFirstSample + 1;
  if (id <= 0 || id > UINT32_MAX) return kStatusReadError;
  const VideoRecord& v = description_.videoTracks.front();
  // A sample the track lists whose bytes the file does not hold (a file cut
  // short) is a lost caption, not an empty one: past the track's end there
  // is nothing to lose, and those frames carry padding.
  const auto sample = static_cast<uint32_t>(id);
  auto lostCaption = [&] {
    log("failed to read caption data - frame number - " + std::to_string(frame), "MovParser::readCaptions", __LINE__);
    return kStatusReadError;
  };
  // Tested before the size, because a lost sample would otherwise show up as size 0 and pass for
  // an empty one.
  if (description_.sampleLost(description_.captionTrackId, sample)) return lostCaption();
  const int32_t size = std::max(description_.sampleSizeInFile(description_.captionTrackId, sample), 0);
  const uint8_t code =
      trv::cdpFrameRateCode(static_cast<float>(v.roundedRate) * 1000.0f / (static_cast<float>(v.nonIntegerRate) + 1000.0f));
  // Only the low 16 bits are kept, so the sequence number starts over at 0 with frame 65536.
  const uint16_t sequence = static_cast<uint16_t>(frame);
  // An empty sample, and a "c708" sample too short for its box header, carry padding.
  if (size <= 0 || (description_.captionKind == 1 && size < 8)) {
    trv::createPaddingCDPSample(out, nullptr, code, sequence);
    return kStatusOk;
  }
  // A "c608" frame's four bytes come from the track's frame map.
  if (description_.captionKind == 0) {
    uint8_t pairs[4];
    uint32_t got = sizeof pairs;
    if (!description_.readSample(description_.captionTrackId, pairs, &got, sample)) return lostCaption();
    return trv::createCaptionCDPSample(out, nullptr, pairs, code, sequence);
  }
  DataSlot slot;
  // The sample is read in behind five spare bytes, which later hold the header.
  const uint32_t bytes = static_cast<uint32_t>(size) + 5, stride = 1;
  if (trv::createDataSample(&slot.data, nullptr, &bytes, &stride, 1, nullptr, nullptr) != kStatusOk) {
    log("out of memory", "MovParser::readCaptions", __LINE__);
    return kStatusOutOfMemory;
  }
  auto* buffer = static_cast<uint8_t*>(slot.data->getBuffer(0));
  uint32_t got = static_cast<uint32_t>(size);
  if (!description_.readSample(description_.captionTrackId, buffer + 5, &got, sample)) return lostCaption();
  if (description_.captionKind == 1) {
    // The eight bytes of the box header are not part of the payload; the size test above makes
    // sure they are there. A sample of 100 bytes has a payload of 92.
    const uint32_t payload = static_cast<uint32_t>(size) - 8;
    buffer[0] = 0x61;
    buffer[1] = v.width <= 720 ? 2 : 1;
    buffer[2] = 0x00;
    buffer[3] = 0x09;
    buffer[4] = static_cast<uint8_t>(payload % 256);
    // Closes the gap left by the box header: the payload moves from byte 13 to byte 5. The two
    // places overlap, which memcpy would not allow.
    std::memmove(buffer + 5, buffer + 13, payload);
    // The buffer was made for five bytes plus the whole sample, so the size is cut to five plus
    // the payload: 100 - 3 = 97.
    const int32_t sizes[1] = {static_cast<int32_t>(size) - 3};
    slot.data->setSizes(sizes, 1);
    *out = slot.release();
    return kStatusOk;
  }
  return kStatusOk;
}

// Summed as a double because the total feeds a rate, where range matters more than the last byte.
double MovParser::videoBytes(uint32_t last) {
  double sum = 0;
  int64_t largest = 0;
  description_.sampleSizeTotals(description_.videoTracks.front().trackId, last, &sum, &largest);
  return sum;
}

// Fills in, for the frame named in the record, the key frame at or before it, the next one, and
// where decoding should start. Codings outside the three tested below get the frame itself for all
// of them.
void MovParser::answerGop(TRVProperty* record) {
  auto q = record->get<trv::prop::GopInfo>();
  const VideoRecord& v = description_.videoTracks.front();
  if (!(v.isXdcam || v.isH264 || v.isHevc)) {
    q.decodeStart = q.keyFrame = q.nextKeyFrame = q.frame;
    record->put(q);
    return;
  }
  // Each frame of a lead-in stands alone and the track's frames follow it;
  // after a cut inside a GOP the lead-in lies inside the first GOP, between
  // its pictures before the edit (below frame 0) and the first shown one.
  if (q.frame >= 0 && q.frame < v.leadFrames) {
    TRVProperty first = trv::makeProperty(kPropGopInfo);
    first.write<int32_t>(4, v.leadFrames);
    // Asks about the first frame after the lead-in. The recursion ends there, as that frame is no
    // longer below leadFrames. A negative key frame in the answer shows a cut inside a GOP, and
    // the lead-in frame then takes over that GOP's limits.
    answerGop(&first);
    const auto g = first.get<trv::prop::GopInfo>();
    if (g.keyFrame < 0) {
      q.decodeStart = g.decodeStart;
      q.keyFrame = g.keyFrame;
      q.nextKeyFrame = g.nextKeyFrame;
    } else {
      q.decodeStart = q.keyFrame = q.frame;
      q.nextKeyFrame = q.frame + 1;
    }
    record->put(q);
    return;
  }
  const int32_t lead = v.leadFrames;
  // Samples counted in decode order (a frame of a gap takes the sample
  // before it), answered as frames.
  // (frames below 0, before a cut inside a GOP, come before the lead-in).
  const uint32_t f = static_cast<uint32_t>(q.frame < 0 ? q.frame : v.sampleFrame(q.frame - lead));
  // Samples count from 0 in this method, one less than the ids used for reading. The unsigned sum
  // with a negative frame wraps to the right place: 3 plus -1 is 2.
  const uint32_t s = static_cast<uint32_t>(v.firstSample);
  // The way back from sample to frame: samples before the first shown one stay negative, later
  // ones get the gaps and the lead-in added again.
  auto frameOf = [&](uint32_t k) {
    const int32_t t = static_cast<int32_t>(k - s);
    return t < 0 ? t : v.frameOfSample(t) + lead;
  };
  auto key = [&](uint32_t k) { return description_.isSyncSample(v.trackId, k); };
  // A damaged table may claim billions of samples between key frames: the
  // walks stop after kMaxGopWalk samples.
  uint32_t steps = 0;
  auto walking = [&] { return ++steps <= kMaxGopWalk; };
  uint32_t k = s + f;
  while (k != 0 && !key(k) && walking()) --k;
  q.keyFrame = frameOf(k);
  // Decoding starts one key frame earlier than the picture's own, because pictures shown before a
  // key frame may also depend on the GOP ahead of it. With key samples 0, 12, 24 and 36, sample 30
  // gives key 24, start 12 and next 36.
  uint32_t d = k;
  if (d != 0) {
    --d;
    steps = 0;
    while (d != 0 && !key(d) && walking()) --d;
  }
  q.decodeStart = frameOf(d);
  uint32_t m = s + f;
  steps = 0;
  // Without a further key frame the walk ends at the sample count, one past the last sample, which
  // closes the final GOP.
  while (m < static_cast<uint32_t>(v.sampleCount) && walking()) {
    ++m;
    if (key(m)) break;
  }
  q.nextKeyFrame = frameOf(m);
  record->put(q);
}

void MovParser::answerAudioTrack(TRVProperty* record, const AudioRecord& a) {
  // Read first, because writing the answer replaces the record's contents.
  const int32_t index = record->read<int32_t>(4);
  trv::prop::AudioTrack info;
  info.index = index;
  info.channels = a.channels;
  info.byteOrder = a.bigEndian ? 1 : 0;
  info.bitsPerSample = a.bitsPerSample;
  info.sampleRate = a.sampleRate;
  std::memcpy(info.map, a.channelLabels, sizeof info.map);
  info.compressed = a.compressed ? 1 : 0;
  if (a.compressed) {
    const VideoRecord& v = description_.videoTracks.front();
    double bytes = 0;
    int64_t largest = 0;
    description_.sampleSizeTotals(a.trackId, UINT32_MAX, &bytes, &largest);
    const int32_t frames = description_.frameCount;
    // The factor 8000 is 8 bits times the 1000 in the rate's denominator, giving bits a second:
    // 128000 bytes over 250 frames at 25 a second are 102400.
    info.bitRate = frames <= 0 ? 0
                               : saturatingInt(v.roundedRate * (bytes * 8000.0) / (1000 + v.nonIntegerRate) / frames);
    info.codecType = a.aacObjectType;
    info.configLength = static_cast<uint32_t>(a.esdsLength);
    std::memcpy(info.config, a.esds, static_cast<size_t>(a.esdsLength));
    info.secondConfigLength = static_cast<uint32_t>(a.audioSpecificConfigLength);
    std::memcpy(info.secondConfig, a.audioSpecificConfig, static_cast<size_t>(a.audioSpecificConfigLength));
  }
  record->put(info);
}

TRVStatus MovParser::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  try {
    if (!opened_ || description_.videoTracks.empty()) return kStatusUnsupportedProperty;
    const VideoRecord& v = description_.videoTracks.front();
    const int32_t frames = description_.frameCount;
    switch (record->id()) {
      case kPropVideoCodec: {
        int64_t codec = -1;
        if (v.isProRes) codec = 0;
        else if (v.isDnxhd) codec = v.width > 1920 ? 3 : 2;
        else if (v.isXdcam) codec = 1;
        record->write<int64_t>(4, codec);
        return kStatusOk;
      }
      case kPropTimebase: record->write<int64_t>(4, v.roundedRate); return kStatusOk;
      case kPropAudioTrack: {
        const int32_t index = record->read<int32_t>(4);
        if (index < 0 || index >= static_cast<int32_t>(description_.audioTracks.size()))
          return kStatusUnsupportedProperty;
        answerAudioTrack(record, description_.audioTracks[index]);
        return kStatusOk;
      }
      case kPropBitRate: {
        // Without frames there is no rate to give.
        if (frames <= 0) return kStatusUnsupportedProperty;
        const double x = v.roundedRate * (videoBytes(static_cast<uint32_t>(frames)) * 8.0) /
                         (1000 + v.nonIntegerRate) / frames;
        const int64_t d = int64_t{saturatingInt(x)} / 500;
        record->write<int64_t>(4, x - 500.0 * d > 500.0 * d + 500 - x ? 500 * (d + 1) : 500 * d);
        return kStatusOk;
      }
      case kPropColorDescription: {
        trv::prop::ColorDescription c;
        c.present = v.colourPrimaries != -1 && v.transferCharacteristics != -1 && v.matrixCoefficients != -1;
        // The record carries the engine's colour values, as the file info does.
        c.primaries = colourPrimariesFromH273(v.colourPrimaries);
        c.transfer = transferFromH273(v.transferCharacteristics);
        c.matrix = matrixFromH273(v.matrixCoefficients);
        record->put(c);
        return kStatusOk;
      }
      case kPropCodecPrivateData: {
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(v.config.size(), trv::prop::kMaxCodecPrivateBytes));
        record->write<uint32_t>(4, length);
        if (length) std::memcpy(record->bytes + 8, v.config.data(), length);
        return kStatusOk;
      }
      case kPropProfileLevel:
        record->write<int32_t>(4, v.avcProfile);
        record->write<int32_t>(8, v.avcLevel);
        return kStatusOk;
      case kPropGopLength: {
        TRVProperty query = trv::makeProperty(kPropGopInfo);
        answerGop(&query);
        record->write<int64_t>(4, static_cast<int64_t>(query.read<int32_t>(16) - query.read<int32_t>(12)));
        return kStatusOk;
      }
      case kPropMaxSampleSize: {
        double sum = 0;
        int64_t largest = 0;
        if (frames > 0) description_.sampleSizeTotals(v.trackId, static_cast<uint32_t>(frames), &sum, &largest);
        record->write<int64_t>(4, largest);
        return kStatusOk;
      }
      case kPropTrackTableValue:
        record->write<int64_t>(4, static_cast<int64_t>(static_cast<uint32_t>(description_.minVideoSampleSpace())));
        return kStatusOk;
      case kPropHdrMetadata: {
        trv::prop::HdrMetadata h;
        h.masteringPresent = v.hasMasteringDisplay;
        for (int i = 0; i < 8; ++i) h.primaries[i] = static_cast<uint16_t>(v.mastering[i]);
        h.maxLuminance = v.maxLuminance;
        h.minLuminance = v.minLuminance;
        h.lightLevelPresent = v.hasContentLight;
        h.maxContentLightLevel = v.maxCll;
        h.maxFrameAverageLightLevel = v.maxFall;
        record->put(h);
        return kStatusOk;
      }
      default: return kStatusUnsupportedProperty;
    }
  } catch (...) {
    return kStatusUnsupportedProperty;
  }
}

// Takes in the logger and the loader, and also answers the GOP question, whose record carries the
// frame in and the result out. Unknown ids and exceptions still report success; only a null record
// is refused.
TRVStatus MovParser::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  try {
    switch (record->id()) {
      case kPropGopInfo:
        if (opened_) answerGop(record);
        break;
      case kPropLogger:
        trv::holdReference(logger_, record->read<TRVLogger*>(4));
        // A logger that comes after the open finds the left-out tracks waiting, and this call
        // prints them.
        logLeftOutTracks();
        break;
      case kPropLibLoader: trv::holdReference(loader_, record->read<TRVLibLoader*>(4)); break;
      default: break;
    }
  } catch (...) {
  }
  return kStatusOk;
}

}  // namespace vorlan::mov
