/*
 * Turns one live NDI source into samples on request. A read looks the source name up in the shared
 * finder's map, points the receiver at a new URL, captures video and then audio through the frame
 * synchroniser, and joins the two in one sample. Video goes first because its frame rate decides
 * how many audio samples to ask for, and its timestamps decide whether the connection is alive.
 * open() has to succeed before read(), and calls on one reader must not overlap, since its state
 * has no lock.
 */
#include "ndi_reader.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "trv/glue/sample.h"
#include "trv/glue/timecode.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"

namespace vorlan::ndireader {

namespace {

// How long a repeated video timestamp is tolerated before the source counts as lost.
constexpr int64_t kStallNs = 3'000'000'000;
// How long a missing URL or picture is endured before it is logged as an error.
constexpr int64_t kReportNs = 10'000'000'000;
constexpr int32_t kAudioRate = 48000;
constexpr int32_t kDefaultAudioSamples = 1024;
constexpr uint32_t kTextBytes = 4096;
// What the reader accepts of a frame the layer hands over.
constexpr int32_t kMaxSide = 16384;
// Also keeps picture sizes within the 32 bits that readVideo() narrows them to.
constexpr int64_t kMaxPictureBytes = int64_t{1} << 30;
constexpr int32_t kMaxChannels = 64;
// One second of audio. With 64 channels of 16 bits that is at most 6,144,000 bytes, so the size
// computation in readAudio() cannot overflow.
constexpr int32_t kMaxAudioSamples = kAudioRate;

// The first character goes into the lowest byte: UYVY becomes 0x59565955. The casts through
// uint8_t keep a negative char from spreading its sign bit.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

void releaseSample(TRVDataSample*& sample) {
  if (sample != nullptr) sample->release();
  sample = nullptr;
}

}  // namespace

// A steady clock keeps the stall and report times right when the system time is changed.
Clock steadyClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

// The finder is borrowed, not owned, and has to outlive the reader. It may be null, in which case
// no source name resolves.
NDIReader::NDIReader(const VorlanNdiApi& api, NDIFinder* finder, Clock clock)
    : api_(api), clock_(std::move(clock)), finder_(finder) {}

NDIReader::~NDIReader() {
  // The synchroniser was made from the receiver, so it goes first. The logger is released last
  // because the message before it still needs it.
  if (sync_ != nullptr) api_.framesync_destroy(sync_);
  if (receiver_ != nullptr) api_.recv_destroy(receiver_);
  log(kLogInfo, "ndi reader destroyed, name=" + quoted(name_) + ", url=" + quoted(url_), "NDIReader::~NDIReader");
  if (logger_ != nullptr) logger_->release();
}

void NDIReader::log(int32_t level, const std::string& text, const char* function) {
  if (logger_ != nullptr) logger_->log(level, text.c_str(), this, function, 0);
}

std::string NDIReader::nameAndUrl() const { return "name=" + quoted(name_) + ", url=" + quoted(url_); }

// Null records and unknown ids are left alone and still answer ok, as in setProperty().
TRVStatus NDIReader::getProperty(TRVProperty* record) {
  if (record != nullptr && record->id() == kPropNdiFinder)
    record->put(trv::prop::NdiFinder{kPropNdiFinder, finder_});
  return kStatusOk;
}

TRVStatus NDIReader::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusOk;
  switch (record->id()) {
    case kPropPixelFormat:
      // Read only in open(), so a change takes effect at the next open.
      colourOption_ = record->get<trv::prop::PixelFormat>().value;
      break;
    case kPropLogger: {
      TRVLogger* logger = record->get<trv::prop::Logger>().value;
      trv::holdReference(logger_, logger);
      // Passed on so that the shared finder's messages reach the same logger.
      if (finder_ != nullptr) finder_->setLogger(logger);
      break;
    }
    case kPropNdiSourceName: {
      const char* name = record->get<trv::prop::NdiSourceName>().value;
      name_ = name != nullptr ? name : "";
      // Starts the ten seconds that processUrl() waits before reporting that the name has no URL.
      nameSetTime_ = clock_();
      log(kLogInfo, "ndi name set, name=" + quoted(name_), "NDIReader::setProperty");
      break;
    }
    default:
      break;
  }
  return kStatusOk;
}

TRVStatus NDIReader::open(const wchar_t*) {
  // A second open replaces the first receiver and synchroniser.
  if (sync_ != nullptr) api_.framesync_destroy(sync_);
  if (receiver_ != nullptr) api_.recv_destroy(receiver_);
  sync_ = nullptr;
  // The receiver is created without a source; processUrl() connects it once the URL is known.
  const VorlanNdiRecvSettings settings{{nullptr, nullptr}, colourOption_ != 0 ? 2 : 1, 0, false, nullptr};
  receiver_ = api_.recv_create(&settings);
  if (receiver_ != nullptr) sync_ = api_.framesync_create(receiver_);
  return receiver_ != nullptr && sync_ != nullptr ? kStatusOk : kStatusNotInitialized;
}

// Connects when the map holds a URL other than the current one, and succeeds as long as some URL
// is known. A name that has dropped out of the map therefore keeps its last URL.
TRVStatus NDIReader::processUrl() {
  // Holding the snapshot keeps the entry valid even if the finder publishes a newer map meanwhile.
  const std::shared_ptr<const SourceMap> sources =
      finder_ != nullptr ? finder_->sources() : std::make_shared<const SourceMap>();
  const auto entry = sources->find(name_);
  if (entry != sources->end() && !entry->second.empty() && entry->second != url_) {
    log(kLogInfo,
        "reconnecting to NDI src " + quoted(name_) + ", old url=" + quoted(url_) + ", new url=" + quoted(entry->second),
        "NDIReader::processUrl");
    url_ = entry->second;
    const VorlanNdiSource source{nullptr, url_.c_str()};
    api_.recv_connect(receiver_, &source);
    // Restarts the wait for a first picture. Clearing the flags below makes the next good frame
    // log "connection established" instead of "recovered".
    connectTime_ = clock_();
    lost_ = false;
    noVideoReported_ = false;
    connected_ = false;
  }
  if (!url_.empty()) {
    urlNotFoundReported_ = false;
    return kStatusOk;
  }
  // Reported once, and not in the first ten seconds, because the finder needs a few polls to see a
  // source. Having a URL rearms the message.
  if (clock_() - nameSetTime_ > kReportNs && !urlNotFoundReported_) {
    std::string text = "cannot find url for given NDI src " + quoted(name_) + ",\n available sources:";
    for (const auto& [name, url] : *sources) text += "\n name=" + name + ", url=" + url;
    log(kLogError, text, "NDIReader::processUrl");
    urlNotFoundReported_ = true;
  }
  return kStatusReadError;
}

// Judges the connection from a captured frame: no data or a timestamp that has stood still too
// long gives kStatusNoData, anything else counts as connected. Messages are logged on changes of
// state, not on every read.
TRVStatus NDIReader::processConnection(const VorlanNdiVideoFrame& frame) {
  const int64_t now = clock_();
  if (frame.data == nullptr) {
    if (now - connectTime_ > kReportNs && !noVideoReported_) {
      noVideoReported_ = true;
      log(kLogError, "cannot read video frame from ndi, " + nameAndUrl(), "NDIReader::processConnection");
    }
    connected_ = false;
    return kStatusNoData;
  }
  // The same timestamp means the same picture again, which is passed on for a while. If the last
  // new one came at 5 s, repeats are delivered up to and including 8 s and refused after that.
  if (frame.timestamp == lastVideoTimestamp_) {
    if (now - freshFrameTime_ > kStallNs) {
      lost_ = true;
      // connected_ is cleared just below, so a lasting stall is logged once.
      if (connected_)
        log(kLogError, "cannot read video frame from ndi, " + nameAndUrl(), "NDIReader::processConnection");
      connected_ = false;
      return kStatusNoData;
    }
  } else {
    lastVideoTimestamp_ = frame.timestamp;
    freshFrameTime_ = now;
  }
  // Reached with a new timestamp or a repeat within the limit. lost_ is set by a stall alone, so
  // it tells a recovery from a first connection.
  if (!connected_) {
    log(kLogInfo, (lost_ ? "connection recovered, " : "connection established, ") + nameAndUrl(),
        "NDIReader::processConnection");
    lost_ = false;
    connected_ = true;
  }
  return kStatusOk;
}

TRVStatus NDIReader::readVideo(TRVDataSample** video) {
  VorlanNdiVideoFrame frame{};
  // These presets stand where the capture leaves a field untouched.
  frame.fourcc = fourcc('U', 'Y', 'V', 'Y');
  frame.frame_rate_n = 30000;
  frame.frame_rate_d = 1001;
  frame.frame_format = 1;
  frame.timecode = std::numeric_limits<int64_t>::max();
  api_.framesync_capture_video(sync_, &frame, 1);
  // Failures from here on set status instead of returning, so that the captured frame is still
  // handed back to the layer at the end.
  TRVStatus status = processConnection(frame);
  if (status == kStatusOk) {
    // The layer's sizes are checked before any buffer is sized from them.
    const int64_t bytes = int64_t{frame.line_stride} * frame.yres;
    // The product is formed in 64 bits, since two large int32 values could overflow before the
    // limit is tested. A 1920x1080 frame with a stride of 3840 gives 4,147,200 bytes and passes.
    if (frame.xres <= 0 || frame.yres <= 0 || frame.xres > kMaxSide || frame.yres > kMaxSide ||
        frame.line_stride <= 0 || bytes > kMaxPictureBytes) {
      log(kLogError,
          "unsupported ndi video frame " + std::to_string(frame.xres) + "x" + std::to_string(frame.yres) +
              ", line stride " + std::to_string(frame.line_stride) + ", " + nameAndUrl(),
          "NDIReader::read");
      status = kStatusReadError;
    }
  }
  if (status == kStatusOk) {
    const uint32_t size = static_cast<uint32_t>(int64_t{frame.line_stride} * frame.yres);
    const uint32_t stride = static_cast<uint32_t>(frame.line_stride);
    // A sample whose buffer could not be had takes no picture.
    status = trv::createWritableDataSample(video, nullptr, &size, &stride, 1, nullptr, nullptr);
    if (status == kStatusOk) {
      // Copied because the frame's memory belongs to the layer again after the free call below.
      std::memcpy((*video)->getBuffer(0), frame.data, size);
      // Kept for readAudio() and for the time code in read(); a refused frame leaves the previous
      // rate in place.
      rateNumerator_ = frame.frame_rate_n;
      rateDenominator_ = frame.frame_rate_d;
      if (frame.metadata != nullptr) {
        // The text is cut to leave room for its terminating zero.
        char text[kTextBytes] = {};
        // At most 4095 bytes are copied and the rest stays zero, as the full 4096 are passed on
        // whatever the text's length.
        std::strncpy(text, frame.metadata, kTextBytes - 1);
        (*video)->setMetadata(kMetaNdiText, text, kTextBytes);
      }
      const int32_t format[4] = {frame.xres, frame.yres, frame.line_stride, 0};
      (*video)->setMetadata(kMetaNdiVideoFormat, format, sizeof(format));
    }
  }
  api_.framesync_free_video(sync_, &frame);
  return status;
}

TRVStatus NDIReader::readAudio(TRVDataSample** audio) {
  // Used when either part of the rate is zero, as in an audio read before the first picture, when
  // the rate is still 0/1.
  int32_t wanted = kDefaultAudioSamples;
  if (rateNumerator_ != 0 && rateDenominator_ != 0) {
    // A frame's share need not be a whole number: at 30000/1001 it is 48000 * 1001 / 30000 =
    // 1601.6 samples. The count therefore depends on the frame counter.
    wanted = trv::audioSamplesPerFrame(audioFrameCounter_, rateNumerator_, rateDenominator_);
  } else {
    log(kLogWarning, "no fps info, use default audio sample count", "NDIReader::read");
  }
  // The count comes from the sender's frame rate: one that would have the
  // layer capture more than the read takes is refused before the capture.
  if (wanted < 0 || wanted > kMaxAudioSamples) {
    log(kLogError,
        "unsupported ndi frame rate " + std::to_string(rateNumerator_) + "/" + std::to_string(rateDenominator_) +
            " for audio, " + nameAndUrl(),
        "NDIReader::read");
    // Nothing has been captured yet, so there is no frame to free.
    return kStatusReadError;
  }
  VorlanNdiAudioFrame frame{};
  api_.framesync_capture_audio(sync_, &frame, kAudioRate, 0, wanted);
  TRVStatus status = kStatusOk;
  // The frame's own counts are checked too, as they may differ from those asked for and the buffer
  // is sized from them. Zero channels or samples are accepted.
  if (frame.no_channels < 0 || frame.no_channels > kMaxChannels || frame.no_samples < 0 ||
      frame.no_samples > kMaxAudioSamples) {
    log(kLogError,
        "unsupported ndi audio frame, channels " + std::to_string(frame.no_channels) + ", samples " +
            std::to_string(frame.no_samples) + ", " + nameAndUrl(),
        "NDIReader::read");
    status = kStatusReadError;
  }
  if (status == kStatusOk) {
    // Two bytes per 16-bit sample: 2 channels and 1602 samples give a stride of 4 and a size of
    // 6408 bytes.
    const uint32_t stride = static_cast<uint32_t>(frame.no_channels) * 2;
    const uint32_t size = stride * static_cast<uint32_t>(frame.no_samples);
    status = trv::createWritableDataSample(audio, nullptr, &size, &stride, 1, nullptr, nullptr);
    if (status == kStatusOk) {
      VorlanNdiAudioInterleaved16 target{kAudioRate, frame.no_channels, 0, std::numeric_limits<int64_t>::max(), 0,
                                         static_cast<int16_t*>((*audio)->getBuffer(0))};
      api_.util_audio_to_interleaved_16s(&frame, &target);
      const trv::AudioFormat format{kAudioRate, frame.no_channels, 2};
      (*audio)->setMetadata(kMetaAudioFormat, &format, sizeof(format));
      // An unchanged time code means no new audio, so the counter stays and the next read asks for
      // the same frame's share again.
      if (frame.timecode != lastAudioTimecode_) {
        ++audioFrameCounter_;
        lastAudioTimecode_ = frame.timecode;
      }
    }
  }
  api_.framesync_free_audio(sync_, &frame);
  return status;
}

// Bit 1 of mask asks for video and bit 2 for audio. A failed video read skips the audio and fails
// the whole read.
TRVStatus NDIReader::read(int32_t frame, TRVSample** out, int32_t mask) {
  if (out == nullptr) {
    log(kLogError, "wrong sample pointer", "NDIReader::read");
    return kStatusWrongPointer;
  }
  TRVStatus status = processUrl();
  if (status != kStatusOk) return status;
  TRVDataSample* video = nullptr;
  TRVDataSample* audio = nullptr;
  try {
    if ((mask & 1) != 0) status = readVideo(&video);
    if (status == kStatusOk && (mask & 2) != 0) status = readAudio(&audio);
    if (status == kStatusOk) {
      int32_t timecode = 0;
      // The time code is that of the latest audio, so a read of video alone repeats it. At
      // 30000/1001, 10,010,000 units (1.001 s) scale to 300,000,000 and give frame 30. A
      // denominator below 1 leaves it at 0.
      if (rateDenominator_ >= 1) {
        // NDI time codes count 100 ns since 1970, so the product does not fit
        // 64 bits and the frame count does not fit the sample's 32: the count
        // is kept modulo 2^32, which still steps by one a frame.
        const __int128 scaled = static_cast<__int128>(rateNumerator_) * lastAudioTimecode_ / rateDenominator_;
        const double frames = std::fmod(std::trunc(static_cast<double>(scaled) / 10'000'000.0), 4294967296.0);
        // The steps through int64 and uint32 matter because converting an out-of-range double
        // straight to int32 is undefined. A count of 4294967295 comes out as -1.
        timecode = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(frames)));
      }
      // A sample that cannot be made is the read's failure.
      status = trv::createSample(out, video, audio, nullptr, nullptr, 0, 0, 0, frame, timecode);
    }
  } catch (...) {
    status = kStatusOutOfMemory;
  }
  // Reached on success, failure and exception alike, because video may already exist when the
  // audio or the joined sample fails.
  releaseSample(video);
  releaseSample(audio);
  return status;
}

}  // namespace vorlan::ndireader
