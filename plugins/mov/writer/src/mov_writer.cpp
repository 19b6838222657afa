#include "mov_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "trv/glue/aac_units.h"
#include "trv/glue/audio.h"
#include "trv/glue/captions.h"
#include "trv/glue/field_order.h"
#include "trv/glue/rows.h"
#include "trv/glue/timecode.h"
#include "trv/identifiers.h"
#include "trv/pixel_format.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "trv/status.h"
#include "vorlan/common/file_name_limit.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/movbox/entries.h"

namespace vorlan::movwriter {

using movbox::fourCC;
using movbox::TrakInfo;

namespace {

constexpr const char* kProcess = "MovWriter::process";
// Pictures of this size or more are written from their own buffer.
constexpr int32_t kHeldPicture = 65536;
// The widest and highest picture a sample description holds.
constexpr int32_t kLargestSide = 65535;

// A picture given as a range of its source file is looked at without
// reading it.
bool hasPicture(TRVSample* sample) {
  TRVDataSample* video = sample->getVideo();
  if (video == nullptr || video->getSize(0) <= 0) return false;
  trv::SourceRange range;
  return trv::sourceRangeOf(video, &range) || video->getBuffer(0) != nullptr;
}

// An AAC stream that comes without unit numbers is an encoder's: its first
// access unit carries the encoder's priming, one frame of 1024 samples
// before the first sample handed to it, which the edit skips.
constexpr uint32_t kEncoderPriming = 1024;

bool bufferMap(TRVDataSample* audio, trv::AacBufferMap* map) {
  const void* side = audio->getMetadata(kMetaAacBufferMap);
  if (side == nullptr || audio->getMetadataSize(kMetaAacBufferMap) < int32_t(sizeof(trv::AacBufferMap))) return false;
  std::memcpy(map, side, sizeof(*map));
  return true;
}

// The samples of a coded track's media before the sound of the sample: the
// reader's lead of the track's first unit, or an encoder's priming.
uint32_t codedLead(TRVDataSample* audio, int32_t track) {
  const trv::AacUnitNumbers numbers = trv::aacUnitNumbers(audio);
  if (!numbers.numbered()) return kEncoderPriming;
  trv::AacBufferMap map;
  if (!bufferMap(audio, &map)) return 0;
  const int32_t buffers = std::min(audio->getBufferCount(), trv::kAacBufferMapEntries - 1);
  for (int32_t j = 0; j < buffers; ++j)
    if (map.tracks[j] == track && numbers.unit(j) >= 0) return uint32_t(std::max(numbers.lead(j), 0));
  return 0;
}

// A reader's sound that has not begun in the sample (no unit of the track),
// or begins inside it after silence: the track starts later than the movie.
bool soundStartsLater(TRVDataSample* audio, int32_t track) {
  const trv::AacUnitNumbers numbers = trv::aacUnitNumbers(audio);
  trv::AacBufferMap map;
  if (!numbers.numbered() || !bufferMap(audio, &map)) return false;
  const int32_t buffers = std::min(audio->getBufferCount(), trv::kAacBufferMapEntries - 1);
  for (int32_t j = 0; j < buffers; ++j)
    if (map.tracks[j] == track && numbers.unit(j) >= 0) return numbers.silenceBefore(j) > 0;
  return true;
}

uint32_t calendarTime() { return uint32_t(uint64_t(std::time(nullptr))); }

uint8_t dependencyFlags(int32_t pictureKind) {
  switch (pictureKind) {
    case 2: case 3: return 0x60;
    case 4: return 0x40;
    case 5: return 0x08;
    default: return 0;
  }
}

// An I picture of an open GOP that is shown after pictures coded behind it
// (its display offset is positive) cannot start a clean decode: those
// leading pictures refer to the GOP before, so it is a partial sync sample.
uint8_t syncOf(const trv::CodedFrameInfo& frame) {
  if (frame.keyFrame == 0) return movbox::kNotSync;
  constexpr int32_t kOpenGopI = 3;
  return frame.pictureKind == kOpenGopI && frame.temporalOffset > 0 ? movbox::kPartialSync : movbox::kSync;
}

int16_t dnxBitDepth(int32_t pixelFormat) {
  switch (pixelFormat) {
    case 0: return 8;
    case 2: case 3: case 6: return 10;
    case 4: case 5: return 12;
    default: return 0;
  }
}

// Avid's colour levels of DNx pictures coded from the layout: full-range RGB
// for the RGB layouts, video levels for Y'CbCr (what the engine's 2vuy and
// v210 hold).
uint32_t dnxColourLevels(int32_t pixelFormat) {
  switch (pixelFormat) {
    case kPixelFormatRgb10: case kPixelFormatRgb12: case kPixelFormatRgb16: case kPixelFormatB64a:
    case kPixelFormatRgb10Dpx: case kPixelFormatRgb10Le: case kPixelFormatBgra8: case kPixelFormatRgb12Packed:
    case kPixelFormatRgba8:
      return 2;
    default:
      return 1;
  }
}

}  // namespace

MovWriter::MovWriter()
    : ChainFilter({.missingRecord = kStatusOk, .setPropertyAnswersNext = true, .endOfStreamAnswersNext = true}) {}

MovWriter::~MovWriter() {
  try {
    closeMovie();
  } catch (...) {
  }
  releaseLeadIn();
  if (logger_ != nullptr) logger_->release();
}

std::wstring MovWriter::partialPath() const { return fromUtf8(partialBeside(pathToUtf8(path_.c_str()))); }

void MovWriter::log(const char* function, const std::string& text) {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, function, __LINE__);
}

TRVStatus MovWriter::writeFailed(const char* function, const std::string& text) {
  log(function, text);
  failed_ = true;
  return kStatusWriteError;
}

void MovWriter::takeProperty(const TRVProperty& record) {
  if (record.id() == kPropLogger) {
    trv::holdReference(logger_, record.get<trv::prop::Logger>().value);
    return;
  }
  settings_.take(record);
}

TRVStatus MovWriter::process(TRVSample* sample) {
  try {
    return processSample(sample);
  } catch (...) {
    failed_ = true;
    return kStatusOutOfMemory;
  }
}

TRVStatus MovWriter::processSample(TRVSample* sample) {
  if (sample == nullptr) return kStatusWrongPointer;
  // After a failed write the file is abandoned; nothing more goes into it.
  if (failed_) return kStatusWriteError;
  if (!movie_) {
    // The frames before the first picture (a picture that starts later
    // than its sound, as a stream copy hands them over) become the picture
    // track's empty edit; their sound and time code are written with the
    // first picture.
    if (!hasPicture(sample) && settings_.codec != kCodecNoVideo) return takeLeadFrame(sample);
    if (const TRVStatus refused = checkPictureSize(sample); refused != kStatusOk) return refused;
    const TRVStatus status = setUp(sample);
    if (!movie_) return status;
    const TRVStatus lead = writeLeadIn();
    if (lead != kStatusOk) return lead;
  }
  TRVStatus status = checkPictureSize(sample);
  if (status == kStatusOk) status = writeVideo(sample);
  if (status == kStatusOk) status = writeAudio(sample);
  sources_.forgetCheck();
  if (status == kStatusOk && settings_.quickTime) status = writeTimecode(sample);
  if (status == kStatusOk && settings_.quickTime && settings_.captions != 0) status = writeCaptions(sample);
  if (status != kStatusOk) return status;
  if (!movie_->update(calendarTime(), false)) return writeFailed(kProcess, "failed to update the movie's tables");
  return next() != nullptr ? next()->process(sample) : kStatusOk;
}

TRVStatus MovWriter::checkPictureSize(TRVSample* sample) {
  if (settings_.codec != kCodecUncompressed || !hasPicture(sample)) return kStatusOk;
  // Rows as readers take them and the uncompressed encoder lays them out.
  const uint64_t expected =
      settings_.height > 0 ? uint64_t(trv::uncompressedSampleRowBytes(settings_.pixelFormat, settings_.width)) *
                                 uint64_t(settings_.height)
                           : 0;
  const uint64_t size = uint64_t(std::max(sample->getVideo()->getSize(0), 0));
  if (expected == 0 || size == expected) return kStatusOk;
  // The sample is stored as it comes and read by its geometry: a picture of
  // another size would put its own and every later picture's rows out of
  // place for every reader. The movie is not put in place.
  log(kProcess, "uncompressed picture of " + std::to_string(size) + " bytes, " + std::to_string(expected) +
                    " expected for " + std::to_string(settings_.width) + "x" + std::to_string(settings_.height) +
                    " of pixel format " + std::to_string(settings_.pixelFormat) + ", frame number - " +
                    std::to_string(sample->getFrameNumber()));
  failed_ = true;
  releaseLeadIn();
  return kStatusWrongData;
}

TRVStatus MovWriter::takeLeadFrame(TRVSample* sample) {
  if (leadFrames_ == 0) {
    if (!spool_.open(path_)) return writeFailed(kProcess, "failed to open a file for the frames before the first picture");
    sample->addRef();
    firstLead_ = sample;
    lastUnits_.assign(settings_.audio.size(), -1);
    soundStarts_.assign(settings_.audio.size(), -1);
    soundMediaTimes_.assign(settings_.audio.size(), 0);
  }
  ++leadFrames_;
  TRVStatus status = writeAudio(sample);
  if (status == kStatusOk && settings_.quickTime) status = writeTimecode(sample, true);
  if (status == kStatusOk && settings_.quickTime && settings_.captions != 0) status = writeCaptions(sample);
  if (status != kStatusOk) return status;
  return next() != nullptr ? next()->process(sample) : kStatusOk;
}

TRVStatus MovWriter::writeLeadIn() {
  if (leadFrames_ == 0) return kStatusOk;
  LeadStream failedStream = LeadStream::kAudio;
  uint32_t failedTrack = 0;
  const bool ok = spool_.replay([&](LeadStream stream, uint32_t track, const uint8_t* data, uint32_t size) {
    failedStream = stream;
    failedTrack = track;
    return put(stream, track, data, size);
  });
  releaseLeadIn();
  if (ok) return kStatusOk;
  switch (failedStream) {
    case LeadStream::kAudio:
      return writeFailed(kProcess, "failed to write audio track number " + std::to_string(failedTrack) + " from " +
                                       std::to_string(settings_.audio.size()));
    case LeadStream::kTimecode:
      return writeFailed(kProcess, "failed to write the time code of the frames before the first picture");
    default:
      return writeFailed(kProcess, "failed to write captions");
  }
}

void MovWriter::releaseLeadIn() {
  spool_.close();
  trv::safeRelease(&firstLead_);
}

bool MovWriter::put(LeadStream stream, uint32_t track, const void* data, uint32_t size) {
  if (!movie_) return spool_.add(stream, track, data, size);
  switch (stream) {
    case LeadStream::kAudio: return movie_->writeAudio(data, size, track);
    case LeadStream::kTimecode: return movie_->writeTimecode(data, size);
    case LeadStream::kCaptions: return movie_->writeCaptions(data, size);
  }
  return false;
}

TRVStatus MovWriter::setUp(TRVSample* sample) {
  TRVDataSample* video = sample->getVideo();
  const bool hasVideo = hasPicture(sample);
  if (!hasVideo && settings_.codec != kCodecNoVideo) {
    // The first frame of the lead-in names where the pictures failed to come.
    TRVSample* first = firstLead_ != nullptr ? firstLead_ : sample;
    log(kProcess, "sample has no video data, frame number - " + std::to_string(first->getFrameNumber()));
    releaseLeadIn();
    return kStatusWrongData;
  }
  // The sample description holds 16-bit sizes: a larger picture would be
  // described as another size than it has.
  if (hasVideo && (settings_.width > kLargestSide || settings_.height > kLargestSide)) {
    log(kProcess, "picture of " + std::to_string(settings_.width) + "x" + std::to_string(settings_.height) +
                      ": a movie describes at most " + std::to_string(kLargestSide) + " pixels a side");
    failed_ = true;
    releaseLeadIn();
    return kStatusNotSupportedByWrapping;
  }
  if (settings_.rateNumerator <= 0 || settings_.rateDenominator <= 0) {
    log(kProcess, "no frame rate: the movie has no time scale");
    return kStatusWrongData;
  }
  if (settings_.expectedFrames() == 0) {
    log(kProcess, "no frame count and no time-code rate: the sample tables would have no room");
    return kStatusWrongData;
  }
  const std::wstring partial = partialPath();
  movie_.reset();
  cached_.reset();
  if (!file_.create(partial.c_str())) {
    log(kProcess, "failed to open file " + pathToUtf8(path_.c_str()));
    return kStatusNotEnoughSpace;
  }
  cached_ = std::make_unique<movbox::CachedFileWriter>(file_);
  const uint32_t now = calendarTime();
  quickTimeTime_ = now + movbox::kQuickTimeEpochOffset;
  movbox::MoovInfo info;
  info.timescale = uint32_t(settings_.rateNumerator);
  info.frameDuration = uint32_t(settings_.rateDenominator);
  info.durationLimit = uint32_t(settings_.presentedFrames) * info.frameDuration;
  info.writeMarker = settings_.writtenBySelf && !(settings_.codec == kCodecH264 && settings_.constantBitRate == 0);
  info.creationTime = info.modificationTime = now;
  auto movie = std::make_unique<movbox::Moov>(*cached_, info);
  movie_ = std::move(movie);

  bool ok = true;
  if (hasVideo && settings_.codec != -1 && settings_.codec != kCodecNoVideo && settings_.quality != -1) {
    uint8_t b[4];
    if ((settings_.codec == kCodecDnxhd || settings_.codec == kCodecDnxhr) && settings_.compressionId == -1 &&
        trv::peekBytes(video, 40, b, 4)) {
      settings_.compressionId = int32_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
    }
    // A ProRes frame header tells whether the pictures carry an alpha
    // channel (the low four bits of its byte 25); the sample entry says so
    // with depth 32, as QuickTime reads it.
    uint8_t header[26];
    pictureAlpha_ = settings_.codec == kCodecProRes && trv::peekBytes(video, 0, header, sizeof(header)) &&
                    std::memcmp(header + 4, "icpf", 4) == 0 && (header[25] & 0x0F) != 0;
    // 'fiel' names the field order the pictures hold where their own
    // headers tell it (bottom first as FFmpeg and QuickTime write it, 6).
    if (settings_.interlaced != 0) {
      const trv::FieldOrder order = trv::codedFieldOrder(settings_.codec, video);
      if (order == trv::FieldOrder::kTopFirst) settings_.interlaced = 1;
      if (order == trv::FieldOrder::kBottomFirst) settings_.interlaced = 6;
    }
    ok = addVideoTrack(uint32_t(video->getSize(0)));
  }
  TRVDataSample* audio = sample->getAudio();
  // The sound written first: the lead-in's, else this frame's.
  TRVDataSample* firstSound = firstLead_ != nullptr ? firstLead_->getAudio() : audio;
  if (ok && !settings_.audio.empty() && trv::hasBytesOrPieces(audio))
    ok = addAudioTracks(firstSound != nullptr ? firstSound : audio);
  // Every frame with captions on writes a caption sample (a padding packet
  // where it brings none), so the track is there whether or not the first
  // frame carries ancillary data.
  if (ok && settings_.quickTime) {
    ok = addTimecodeTrack();
    if (ok && settings_.captions != 0) ok = addCaptionTrack();
  }
  if (ok && !movie_->begin(settings_.quickTime ? fourCC("qt  ") : fourCC("mp42"))) {
    movie_.reset();
    return writeFailed(kProcess, "failed to write moov");
  }
  // A track the movie cannot hold (a codec without a sample entry, H.264
  // without its configuration, more channels than a sound track takes) ends
  // the run as a failure: the all-bits status would count as its success.
  if (!ok) {
    movie_.reset();
    return kStatusNotSupportedByWrapping;
  }
  return kStatusOk;
}

TrakInfo MovWriter::commonTrakInfo() const {
  TrakInfo info;
  info.expectedSamples = settings_.expectedFrames();
  info.timescale = uint32_t(settings_.rateNumerator);
  info.sampleDuration = uint32_t(settings_.rateDenominator);
  info.mediaTime = uint32_t(settings_.leadingFrames) * info.sampleDuration;
  info.durationLimit = uint32_t(settings_.presentedFrames) * info.sampleDuration;
  info.creationTime = info.modificationTime = quickTimeTime_;
  return info;
}

TrakInfo MovWriter::videoTrakInfo() const {
  const WriterSettings& s = settings_;
  TrakInfo info = commonTrakInfo();
  info.emptyDuration = leadFrames_ * info.sampleDuration;
  info.format = movbox::videoSampleEntryFormat(s.codec, s.quality, s.width, s.interlaced != 0,
                                               float(s.rateNumerator) / float(s.rateDenominator), s.pixelFormat);
  info.width = uint16_t(s.width);
  info.height = uint16_t(s.height);
  info.masteringDisplayPresent = s.masteringPresent;
  std::copy(s.displayPrimaries, s.displayPrimaries + 8, info.masteringPrimaries);
  info.maxLuminance = s.maxLuminance;
  info.minLuminance = s.minLuminance;
  info.lightLevelPresent = s.lightLevelPresent;
  info.maxContentLightLevel = s.maxContentLightLevel;
  info.maxFrameAverageLightLevel = s.maxFrameAverageLightLevel;
  movbox::pixelAspectSpacing(s.pixelAspectCode, &info.hSpacing, &info.vSpacing);
  info.interlace = s.interlaced;
  info.colourPresent = s.colourPresent;
  info.primariesIndex = s.primaries;
  info.transferFunctionIndex = s.transfer;
  info.matrixIndex = s.matrix;
  info.hasCaptions = s.captions != 0;
  info.bitRate = uint32_t(s.bitRate);
  return info;
}

bool MovWriter::addVideoTrack(uint32_t firstFrameSize) {
  const WriterSettings& s = settings_;
  TrakInfo info;
  const char* function = "MovWriter::addVideoTrack";
  std::string message;
  switch (s.codec) {
    case kCodecProRes:
      info = videoTrakInfo();
      info.sampleSize = s.constantBitRate ? firstFrameSize : 0;
      movbox::setText32(info.compressorName, s.compressorName);
      info.alpha = pictureAlpha_ ? 1 : 0;
      function = "MovWriter::addPRTrack";
      message = "failed to add ProRes track";
      break;
    case kCodecDnxhd:
    case kCodecDnxhr:
      info = videoTrakInfo();
      info.sampleSize = firstFrameSize;
      info.compressionId = uint16_t(s.compressionId);
      info.bitDepth = dnxBitDepth(s.pixelFormat);
      info.avidColourLevels = dnxColourLevels(s.pixelFormat);
      function = "MovWriter::addDNxTrack";
      message = "failed to add DNx track";
      break;
    case kCodecXdcam:
      info = videoTrakInfo();
      function = "MovWriter::addXDCAMTrack";
      message = "failed to add XDCAM track";
      break;
    case kCodecImx:
      info = videoTrakInfo();
      info.sampleSize = firstFrameSize;
      // A rewrap gives no bit rate; IMX pictures are all of one size, so the
      // first one and the picture rate give it.
      if (info.bitRate == 0 && s.rateNumerator > 0 && s.rateDenominator > 0)
        info.bitRate = uint32_t(std::min<uint64_t>(
            uint64_t(firstFrameSize) * 8u * uint64_t(s.rateNumerator) / uint64_t(s.rateDenominator), 0xFFFFFFFFu));
      movbox::setText32(info.compressorName, s.compressorName);
      function = "MovWriter::addIMXTrack";
      message = "failed to add IMX track";
      break;
    case kCodecH264: {
      if (s.privateData.empty()) return false;
      info = videoTrakInfo();
      info.bitRate = uint32_t(s.bitRate) * 1000u;
      info.codecPrivateData = s.privateData.data();
      info.codecPrivateDataSize = s.privateData.size();
      const WriterSettings::AvcChunking chunking = s.avcChunking();
      info.samplesPerChunk = chunking.samplesPerChunk;
      info.sampleSize = chunking.sampleSize;
      function = "MovWriter::addAVCTrack";
      message = "failed to add AVC track";
      break;
    }
    case kCodecUncompressed:
      info = videoTrakInfo();
      info.sampleSize = firstFrameSize;
      movbox::setText32(info.compressorName, s.compressorName);
      function = "MovWriter::addUncompressedTrack";
      message = "failed to add uncompressed track";
      break;
    default:
      log(function, "failed to add video track - unsupported codec " + std::to_string(s.codec));
      return false;
  }
  if (!movie_->addTrack(info)) {
    log(function, message);
    return false;
  }
  return true;
}

bool MovWriter::addAudioTracks(TRVDataSample* firstSound) {
  const size_t count = settings_.audio.size();
  // The lead-in's sound has numbered the units it wrote.
  if (leadFrames_ == 0) lastUnits_.assign(count, -1);
  laterSound_.assign(count, 0);
  soundStarts_.resize(count, -1);
  soundMediaTimes_.resize(count, 0);
  for (size_t i = 0; i < count; ++i) {
    const AudioTrackEntry& entry = settings_.audio[i];
    TrakInfo info = commonTrakInfo();
    info.mediaTime = uint32_t(trv::audioSamplesBeforeFrame(settings_.leadingFrames, settings_.rateNumerator,
                                                           settings_.rateDenominator));
    info.name = entry.name.empty() ? nullptr : entry.name.c_str();
    info.bitsPerSample = uint32_t(entry.bitsPerSample);
    info.channelCount = uint32_t(entry.channels);
    info.sampleRate = 48000;
    info.littleEndian = entry.bigEndian == 0 ? 1 : 0;
    std::copy(entry.labels, entry.labels + 32, info.channelLabels);
    info.channelLabelsValid = 1;
    for (int32_t c = 0; c < std::min(entry.channels, 32); ++c) {
      if (entry.labels[c] >= 0xFFFFFFFEu) info.channelLabelsValid = 0;
    }
    info.language = entry.language;
    if (entry.compressed != 0) {
      // The edit starts where the frame's sound starts in the access units.
      info.mediaTime += codedLead(firstSound, int32_t(i));
      // A sound that starts later than the picture has an empty edit before
      // its media edit, of the frames before its first unit and the silence
      // it has in that frame; known once that unit comes.
      if (settings_.leadingFrames == 0 && soundStartsLater(firstSound, int32_t(i))) {
        laterSound_[i] = 1;
        info.soundStartsLater = 1;
        if (soundStarts_[i] >= 0) {
          info.emptyDuration = soundTicks(soundStarts_[i]);
          info.mediaTime = uint32_t(soundMediaTimes_[i]);
        }
      }
      info.format = fourCC("mp4a");
      info.samplesPerPacket = 1024;
      info.decoderConfig = entry.configuration.data();
      info.decoderConfigSize = uint32_t(entry.configuration.size());
      info.quickTimeEntry = settings_.quickTime;
    } else {
      info.format = fourCC("lpcm");
    }
    if (!movie_->addTrack(info)) {
      log("MovWriter::addAudioTracks",
          "failed to add audio track number " + std::to_string(i) + " from " + std::to_string(count));
      return false;
    }
  }
  return true;
}

bool MovWriter::addTimecodeTrack() {
  TrakInfo info = commonTrakInfo();
  info.format = fourCC("tmcd");
  info.timecodeTimescale = uint32_t(settings_.rateNumerator);
  info.timecodeFrameDuration = uint32_t(settings_.rateDenominator);
  info.dropFrame = settings_.dropFrame != 0;
  movbox::setText32(info.reelName, settings_.tapeName);
  if (movie_->addTrack(info)) return true;
  log("MovWriter::addTcTrack", "failed to add timecode track");
  return false;
}

bool MovWriter::addCaptionTrack() {
  cdpRateCode_ = trv::cdpFrameRateCode(float(settings_.rateNumerator) / float(settings_.rateDenominator));
  TrakInfo info = commonTrakInfo();
  info.format = fourCC("c708");
  info.width = uint16_t(settings_.width);
  info.height = uint16_t(settings_.height);
  if (movie_->addTrack(info)) return true;
  log("MovWriter::addCCTrack", "failed to add captions track");
  return false;
}

TRVStatus MovWriter::writeVideo(TRVSample* sample) {
  TRVDataSample* video = sample->getVideo();
  if (!hasPicture(sample) || settings_.codec == kCodecNoVideo) {
    // The movie counts the frame; a video track that cannot describe a
    // frame without picture fails rather than dropping it.
    if (!movie_->writeVideo(nullptr, 0, false, 0, 0) && movie_->hasVideo()) {
      return writeFailed(kProcess, "failed to write video, source frame number - " +
                                       std::to_string(sample->getFrameNumber()) + ", key frame - 0");
    }
    return kStatusOk;
  }
  uint8_t sync = vorlan::movbox::kSync;
  int32_t offset = 0;
  uint8_t flags = 0;
  const void* side = video->getMetadata(kMetaCodedFrame);
  if (side != nullptr && video->getMetadataSize(kMetaCodedFrame) >= int32_t(sizeof(trv::CodedFrameInfo))) {
    trv::CodedFrameInfo frame;
    std::memcpy(&frame, side, sizeof(frame));
    sync = syncOf(frame);
    offset = frame.temporalOffset * settings_.rateDenominator;
    flags = dependencyFlags(frame.pictureKind);
  }
  const int32_t size = std::max(video->getSize(0), 0);
  // A picture still a range of its source file (nobody changed it) is
  // copied from file to file; a large one in memory is held until its chunk
  // is written, not copied into it. The same bytes in the same place.
  movbox::SampleSource source;
  trv::SourceRange range;
  if (movie_->takesSampleSources() && trv::sourceRangeOf(video, &range) && uint64_t(size) <= range.length) {
    source.descriptor = sources_.descriptorFor(range, &source.owner);
    source.offset = range.offset;
    source.identity = {range.device, range.inode};
  }
  if (source.descriptor < 0 && movie_->takesSampleSources() && size >= kHeldPicture) {
    source.bytes = static_cast<const uint8_t*>(video->getBuffer(0));
    video->addRef();
    source.owner = std::shared_ptr<const void>(video, [](const void* held) {
      static_cast<TRVDataSample*>(const_cast<void*>(held))->release();
    });
  }
  const bool fromSource = source.descriptor >= 0 || source.bytes != nullptr;
  const bool written = fromSource ? movie_->writeVideo(nullptr, uint32_t(size), sync, offset, flags, &source)
                                  : movie_->writeVideo(video->getBuffer(0), uint32_t(size), sync, offset, flags);
  if (!written) {
    return writeFailed(kProcess, "failed to write video, source frame number - " +
                                     std::to_string(sample->getFrameNumber()) + ", key frame - " +
                                     (sync != vorlan::movbox::kNotSync ? "1" : "0"));
  }
  return kStatusOk;
}

bool MovWriter::writeAudioFromSource(TRVDataSample* audio, bool* written) {
  *written = false;
  const AudioTrackEntry& entry = settings_.audio.front();
  trv::SourceRange file;
  if (!movie_ || settings_.audio.size() != 1 || entry.compressed != 0 || entry.bigEndian != 0 ||
      !movie_->audioTakesSampleSources(0) || !trv::sourcePiecesOf(audio, &file, &audioPieces_)) {
    return false;
  }
  const uint32_t round = uint32_t(entry.channels * (entry.bitsPerSample / 8));
  const int32_t size = audio->getSize(0);
  uint64_t total = 0;
  for (const trv::SourcePiece& piece : audioPieces_) total += piece.length;
  if (round == 0 || size <= 0 || uint64_t(size) != total || uint32_t(size) % round != 0) return false;
  // The file the frame's picture was just copied from needs no second look.
  movbox::SampleSource source;
  source.descriptor = sources_.descriptorChecked(file, &source.owner);
  if (source.descriptor < 0) return false;
  source.identity = {file.device, file.inode};
  *written = true;
  for (const trv::SourcePiece& piece : audioPieces_) {
    source.offset = piece.offset;
    *written = movie_->writeAudio(nullptr, uint32_t(piece.length), 0, &source) && *written;
  }
  return true;
}

uint32_t MovWriter::soundTicks(int64_t samples) const {
  const int64_t scale = std::max(settings_.rateNumerator, 0);
  return uint32_t(std::min<int64_t>((samples * scale + 24000) / 48000, UINT32_MAX));
}

void MovWriter::noteSoundStart(uint32_t track, uint32_t frame, int32_t silence, int32_t lead) {
  if (track >= soundStarts_.size() || soundStarts_[track] >= 0) return;
  soundStarts_[track] = trv::audioSamplesBeforeFrame(frame, settings_.rateNumerator, settings_.rateDenominator) +
                        std::max(silence, 0);
  soundMediaTimes_[track] = std::max(lead, 0);
  if (movie_ && track < laterSound_.size() && laterSound_[track] != 0)
    movie_->setSoundStart(track, soundTicks(soundStarts_[track]), uint32_t(soundMediaTimes_[track]));
}

TRVStatus MovWriter::writeAudio(TRVSample* sample) {
  const uint32_t frame = soundFrames_++;
  TRVDataSample* audio = sample->getAudio();
  if (audio == nullptr || settings_.audio.empty()) return kStatusOk;
  const size_t count = settings_.audio.size();
  auto failed = [&](size_t index) {
    return writeFailed(kProcess,
                       "failed to write audio track number " + std::to_string(index) + " from " + std::to_string(count));
  };
  // One track of the source's own PCM, still a range of its file, is copied
  // file to file.
  // (Not while a part sample frame waits: its rest is this sound's start.)
  if (bool written = false; partFrame_.empty() && writeAudioFromSource(audio, &written))
    return written ? kStatusOk : failed(0);
  // Sound whose bytes cannot be had (a source that could not be read) is a
  // failure, not a frame without sound.
  if (audio->getBuffer(0) == nullptr) return audio->getSize(0) > 0 ? failed(0) : kStatusOk;
  if (settings_.audio.front().compressed != 0) {
    trv::AacBufferMap map;
    if (!bufferMap(audio, &map)) {
      log(kProcess, "coded audio without its buffer map, frame number - " + std::to_string(sample->getFrameNumber()));
      return kStatusWrongData;
    }
    // A reader hands a frame's units from the one before its sound on, so
    // neighbouring frames share units: each unit is written once.
    const trv::AacUnitNumbers numbers = trv::aacUnitNumbers(audio);
    // An encoder's sample still carries the frame's PCM in its first buffer,
    // all tracks' channels side by side at the tracks' common width. The
    // bytes are counted, not each buffer's whole sample frames: a buffer
    // that ends inside a sample frame has its rest at the next one's start.
    if (!numbers.numbered() && map.tracks[0] == -1) {
      encodedSoundBytes_ += uint64_t(std::max(audio->getSize(0), 0));
      soundEncodedInChain_ = true;
    }
    // Entry j + 1 of the record's words is the track of buffer j.
    const int32_t buffers = std::min(audio->getBufferCount(), trv::kAacBufferMapEntries - 1);
    for (int32_t j = 0; j < buffers; ++j) {
      const int32_t track = map.tracks[j];
      if (track == -1) continue;
      const int32_t unit = numbers.unit(j);
      if (unit >= 0 && size_t(track) < lastUnits_.size()) {
        if (unit <= lastUnits_[size_t(track)]) continue;
        if (lastUnits_[size_t(track)] < 0)
          noteSoundStart(uint32_t(track), frame, numbers.silenceBefore(j), numbers.lead(j));
        lastUnits_[size_t(track)] = unit;
      }
      if (!put(LeadStream::kAudio, uint32_t(track), audio->getBuffer(j), uint32_t(std::max(audio->getSize(j), 0)))) {
        return failed(size_t(track));
      }
    }
    return kStatusOk;
  }
  const auto* data = static_cast<const uint8_t*>(audio->getBuffer(0));
  uint32_t size = uint32_t(std::max(audio->getSize(0), 0));
  uint32_t round = 0;
  for (const AudioTrackEntry& entry : settings_.audio) round += uint32_t(entry.channels * (entry.bitsPerSample / 8));
  if (round == 0) return failed(0);
  // A buffer need not end with a whole sample frame: the part frame at its
  // end is completed by the next buffer's first bytes, so no sound is lost
  // and none that follows is shifted.
  if (!partFrame_.empty()) {
    const uint32_t take = std::min(size, round - uint32_t(partFrame_.size()));
    partFrame_.insert(partFrame_.end(), data, data + take);
    data += take;
    size -= take;
    if (partFrame_.size() < round) return kStatusOk;
    const TRVStatus status = writePcmFrames(partFrame_.data(), 1);
    partFrame_.clear();
    if (status != kStatusOk) return status;
  }
  const uint32_t rounds = size / round;
  const TRVStatus status = writePcmFrames(data, rounds);
  partFrame_.assign(data + size_t(rounds) * round, data + size);
  return status;
}

TRVStatus MovWriter::writePcmFrames(const uint8_t* data, uint32_t rounds) {
  const size_t count = settings_.audio.size();
  uint32_t round = 0;
  for (const AudioTrackEntry& entry : settings_.audio) round += uint32_t(entry.channels * (entry.bitsPerSample / 8));
  // The sample frames hold the tracks' channels one after the other: each
  // track's bytes are gathered and handed over in one write.
  uint32_t first = 0;  // of the track's bytes in a sample frame
  for (size_t i = 0; i < count; ++i) {
    const AudioTrackEntry& entry = settings_.audio[i];
    const uint32_t length = uint32_t(entry.channels * (entry.bitsPerSample / 8));
    const uint8_t* bytes = data + first;
    if (count > 1 || entry.bigEndian != 0) {
      trackBytes_.resize(size_t(length) * rounds);
      trv::copyStridedRows(data + first, trackBytes_.data(), round, length, rounds, length);
      if (entry.bigEndian != 0) {
        trv::swapAudioSampleBytes(trackBytes_.data(), length * rounds, int32_t(length / uint32_t(entry.channels)));
      }
      bytes = trackBytes_.data();
    }
    if (rounds > 0 && !put(LeadStream::kAudio, uint32_t(i), bytes, length * rounds)) {
      return writeFailed(kProcess,
                         "failed to write audio track number " + std::to_string(i) + " from " + std::to_string(count));
    }
    first += length;
  }
  return kStatusOk;
}

TRVStatus MovWriter::writeTimecode(TRVSample* sample, bool leadIn) {
  if (sample->getVideo() == nullptr && !leadIn) return kStatusOk;
  const uint32_t timecode = uint32_t(sample->getTimecode());
  const uint8_t bytes[4] = {uint8_t(timecode >> 24), uint8_t(timecode >> 16), uint8_t(timecode >> 8), uint8_t(timecode)};
  if (!put(LeadStream::kTimecode, 0, bytes, 4)) return writeFailed(kProcess, "failed to write timecode " + std::to_string(timecode));
  return kStatusOk;
}

TRVStatus MovWriter::writeCaptions(TRVSample* sample) {
  TRVDataSample* data = sample->getData();
  if (data != nullptr) data->addRef();
  int32_t offset = 0, length = 0;
  auto find = [&](TRVDataSample* d) {
    return d != nullptr && d->getBuffer(0) != nullptr &&
           trv::findCaptionAncPacket(static_cast<const uint8_t*>(d->getBuffer(0)), d->getSize(0), &offset, &length,
                                     nullptr) != 0;
  };
  if (!find(data)) {
    trv::safeRelease(&data);
    trv::createPaddingCDPSample(&data, nullptr, cdpRateCode_, uint16_t(sample->getFrameNumber() & 0xFFFF));
    if (!find(data)) {
      trv::safeRelease(&data);
      return kStatusWriteError;
    }
  }
  std::vector<uint8_t> atom(size_t(length) + 8);
  const uint32_t total = uint32_t(length) + 8;
  atom[0] = uint8_t(total >> 24), atom[1] = uint8_t(total >> 16), atom[2] = uint8_t(total >> 8), atom[3] = uint8_t(total);
  std::memcpy(atom.data() + 4, "ccdp", 4);
  std::memcpy(atom.data() + 8, static_cast<const uint8_t*>(data->getBuffer(0)) + offset, size_t(length));
  trv::safeRelease(&data);
  if (!put(LeadStream::kCaptions, 0, atom.data(), total)) return writeFailed(kProcess, "failed to write captions");
  return kStatusOk;
}

void MovWriter::discardFile() {
  cached_.reset();
  file_.close();
  std::error_code ec;
  std::filesystem::remove(pathToUtf8(partialPath().c_str()), ec);
}

bool MovWriter::closeMovie() {
  if (!movie_) {
    // A set-up that never completed leaves no file behind.
    if (file_.isOpen() || cached_) discardFile();
    return true;
  }
  uint32_t channels = 0;
  for (const AudioTrackEntry& entry : settings_.audio) channels += uint32_t(std::max(entry.channels, 0));
  const uint64_t frameBytes =
      settings_.audio.empty() ? 0 : uint64_t(channels) * uint64_t(std::max(settings_.audio.front().bitsPerSample / 8, 0));
  if (soundEncodedInChain_ && frameBytes > 0) {
    // The coded tracks end with the sound handed to the encoder, its every
    // whole sample frame; their last unit's padding past it is not presented.
    const uint64_t encoded = encodedSoundBytes_ / frameBytes;
    const int64_t before =
        trv::audioSamplesBeforeFrame(settings_.leadingFrames, settings_.rateNumerator, settings_.rateDenominator);
    const double presented = std::max(double(encoded) - double(std::max<int64_t>(before, 0)), 0.0);
    const auto ticks = uint32_t(std::ceil(presented * double(std::max(settings_.rateNumerator, 0)) / 48000.0));
    for (size_t i = 0; i < settings_.audio.size(); ++i)
      if (settings_.audio[i].compressed != 0 && ticks > 0) movie_->limitAudioDuration(uint32_t(i), ticks);
  }
  bool ok = movie_->complete(calendarTime());
  if (!ok) log("MovWriter::closeMovie", "failed to complete the movie " + pathToUtf8(path_.c_str()));
  movie_.reset();
  ok = cached_->flush() && cached_->healthy() && ok;
  cached_.reset();
  ok = file_.close() && ok;
  if (!ok || failed_) {
    if (ok) log("MovWriter::closeMovie", "the movie is incomplete after a failed write: " + pathToUtf8(path_.c_str()));
    discardFile();
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(pathToUtf8(partialPath().c_str()), pathToUtf8(path_.c_str()), ec);
  if (ec) {
    log("MovWriter::closeMovie", "failed to put the movie in place as " + pathToUtf8(path_.c_str()));
    discardFile();
    return false;
  }
  return true;
}

TRVStatus MovWriter::endOfStream(int32_t flag, int32_t status) {
  // A run that failed before the writer, or was stopped, delivered only part
  // of its frames: that part never takes the target's name.
  if (!trv::isSuccessStatus(static_cast<TRVStatus>(status))) {
    if (movie_ || file_.isOpen() || cached_) {
      log(kProcess, "the run ended with status " + std::to_string(status) + ", " + pathToUtf8(path_.c_str()) +
                        " not written");
      movie_.reset();
      discardFile();
    }
    releaseLeadIn();
    partFrame_.clear();
    failed_ = false;
    // The movie was not written: the run's own failure is the answer.
    passEndOfStream(flag, status);
    return static_cast<TRVStatus>(status);
  }
  // A lead-in that no picture followed: nothing to write.
  if (!movie_ && firstLead_ != nullptr) {
    log(kProcess, "sample has no video data, frame number - " + std::to_string(firstLead_->getFrameNumber()));
    releaseLeadIn();
    passEndOfStreamAfter(flag, status, kStatusWrongData);
    return kStatusWrongData;
  }
  // A sound that ends inside a sample frame: no reader can hold part of
  // one, so those last bytes are left out, and said so.
  if (!partFrame_.empty()) {
    if (logger_ != nullptr) {
      const std::string text = "the sound ends with " + std::to_string(partFrame_.size()) +
                               " bytes of a part sample frame, left out of " + pathToUtf8(path_.c_str());
      logger_->log(kLogWarning, text.c_str(), this, "MovWriter::endOfStream", __LINE__);
    }
    partFrame_.clear();
  }
  bool closed = false;
  try {
    closed = closeMovie();
  } catch (...) {
    closed = false;
  }
  const bool written = closed && !failed_;
  failed_ = false;
  // The filters behind (the target's finisher, the job's sink) learn that
  // the movie is not whole, not the run's success.
  const TRVStatus next = passEndOfStreamAfter(flag, status, written ? kStatusOk : kStatusWriteError);
  return written ? next : kStatusWriteError;
}

}  // namespace vorlan::movwriter
