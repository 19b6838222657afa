#include "opatom_writer.h"

#include <unistd.h>

#include <cstring>
#include <system_error>

#include "channel_split.h"
#include "essence_types.h"
#include "trv/glue/source_range.h"
#include "trv/glue/timecode.h"
#include "trv/identifiers.h"
#include "trv/pixel_format.h"
#include "trv/property_payloads.h"
#include "trv/status.h"
#include "vorlan/bitstream/dnx_header.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::opatom {
namespace {

const char* const kProcess = "OpAtomWriter::process";

// Bits per component of a picture by its pixel format: that of the chain,
// or the one a DNx frame's header names.
int32_t bitsPerComponent(int32_t pixelFormat) {
  switch (pixelFormat) {
    case kPixelFormatYuv10: case kPixelFormatRgb10: return 10;
    case kPixelFormatYuv12: case kPixelFormatRgb12: case kPixelFormatRgb16: return 12;
    default: return 8;
  }
}

}  // namespace

OpAtomWriter::OpAtomWriter()
    : ChainFilter({.missingRecord = kStatusOk,
                   .setPropertyAnswersNext = true,
                   .appendAnswersNext = false,
                   .endOfStreamAnswersNext = true}),
      work_(kWorkBufferBytes, 0) {}

OpAtomWriter::~OpAtomWriter() {
  // A clip whose stream never ended is not known to be whole: it is removed,
  // never put in place.
  try {
    clip_.reset();
  } catch (...) {
  }
  removeFolderMade();
  if (logger_ != nullptr) logger_->release();
}

void OpAtomWriter::removeFolderMade() {
  if (!folderMade_) return;
  folderMade_ = false;
  // rmdir takes an empty folder only: files put there meanwhile keep it.
  ::rmdir(path_.c_str());
}

void OpAtomWriter::setTarget(const wchar_t* path) { path_ = pathToUtf8(path); }

void OpAtomWriter::log(const std::string& text) {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, kProcess, 0);
}

void OpAtomWriter::takeProperty(const TRVProperty& record) {
  namespace p = trv::prop;
  switch (record.id()) {
    case kPropPixelFormat: pixelFormat_ = record.value32(); break;
    case kPropFrameGeometry: {
      const auto g = record.get<p::FrameGeometry>();
      width_ = g.width;
      height_ = g.height;
      interlaced_ = g.interlaced;
      break;
    }
    case kPropVideoCodec: codec_ = record.value32(); break;
    case kPropCodecQuality: quality_ = record.get<p::CodecQuality>().quality; break;
    case kPropTimecode: {
      const auto t = record.get<p::Timecode>();
      startFrames_ = t.startFrames;
      dropFrame_ = t.dropFlag;
      break;
    }
    case kPropFrameRate: {
      const auto r = record.get<p::FrameRate>();
      rateNumerator_ = r.numerator;
      rateDenominator_ = r.denominator;
      break;
    }
    case kPropTapeName: {
      const char* name = record.get<p::TapeName>().value;
      tapeName_ = name != nullptr ? name : "";
      break;
    }
    case kPropAudioTrack: {
      const auto a = record.get<p::AudioTrack>();
      audioDeclared_ = true;
      codedAudio_ = codedAudio_ || a.compressed == 1;
      audioChannels_ += a.channels;
      audioBytesPerSample_ = a.bitsPerSample / 8;
      break;
    }
    case kPropBitRate: bitRate_ = record.value32(); break;
    case kPropCompressionId: compressionId_ = record.value32(); break;
    case kPropLogger: trv::holdReference(logger_, record.get<p::Logger>().value); break;
    default: break;
  }
}

TRVStatus OpAtomWriter::setUp(TRVSample& sample) {
  TRVDataSample* video = sample.getVideo();
  if (video == nullptr || video->getSize(0) <= 0) {
    log("sample has no video data, frame number - " + std::to_string(sample.getFrameNumber()));
    return kStatusWrongData;
  }
  // A rate of no whole frame per second cannot count time codes.
  const int32_t rate = roundedRate(rateNumerator_, rateDenominator_);
  if (rateDenominator_ <= 0 || rateNumerator_ <= 0 || rate <= 0) {
    log("frame rate " + std::to_string(rateNumerator_) + "/" + std::to_string(rateDenominator_) + " is not usable");
    return kStatusWrongData;
  }
  if (audioDeclared_ && (audioBytesPerSample_ <= 0 || audioChannels_ < 0)) {
    log("audio of " + std::to_string(audioBytesPerSample_) + " bytes per sample");
    return kStatusWrongData;
  }
  // The sound tracks are PCM: coded sound would be written as the silence
  // of the frame's empty PCM buffer.
  if (codedAudio_) {
    log("coded sound is not written as PCM");
    return kStatusWrongData;
  }
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  const std::filesystem::path folder(path_);
  const std::string name = folder.filename().string();
  if (name.empty() || name == "." || name == "..") {
    log("failed to open file " + path_);
    return kStatusWriteError;
  }
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    if (!std::filesystem::create_directory(folder, error)) return kStatusWriteError;
    folderMade_ = true;
  }

  ClipSettings s;
  s.clipName = name;
  s.tapeName = tapeName_.empty() ? name : tapeName_;
  s.editRate = {rateNumerator_, rateDenominator_};
  // The header is looked at without taking the picture, which may still
  // be a range of its source file.
  int32_t codedFormat = -1;
  if ((codec_ == kCodecDnxhd && compressionId_ == 0) || codec_ == kCodecDnxhr) {
    int32_t interlaced = 0, id = 0;
    uint8_t head[64];
    if (trv::peekBytes(video, 0, head, sizeof head))
      vorlan::bitstream::parseDnxHeader(head, sizeof head, &codedFormat, &interlaced, &id);
    if (codec_ == kCodecDnxhd) compressionId_ = id;
  }
  const uint32_t storedHeight = static_cast<uint32_t>(height_) >> (interlaced_ != 0 ? 1 : 0);
  s.videoEssenceTypes = {classifyEssence(codec_, quality_, storedHeight, pixelFormat_, rateNumerator_, rateDenominator_)};
  s.compressionId = compressionId_;
  s.bitRate = bitRate_;
  s.width = width_;
  s.height = static_cast<int32_t>(storedHeight);
  s.interlaced = interlaced_;
  s.depth = bitsPerComponent(pixelFormat_);
  if (codec_ == kCodecDnxhr) {
    // A DNxHR frame holds the whole picture, interlaced or not, at the depth
    // its header gives, whatever the pictures it was coded from were.
    s.height = height_;
    if (codedFormat >= 0) s.depth = bitsPerComponent(codedFormat);
  }
  if (audioDeclared_) {
    s.audioChannels = audioChannels_;
    s.audioBytesPerSample = audioBytesPerSample_;
  }
  // Drop frame counts only at nominal rates of 30 and its multiples (29.97,
  // 59.94): a source's flag at any other rate is not written.
  const bool drop = dropFrame_ != 0 && trv::rateHasDropFrame(rate);
  const trv::TimeFields t = trv::framesToTimecode(startFrames_, rate, drop);
  s.start = {t.hours % 24, t.minutes, t.seconds, t.frames, drop ? 1 : 0};

  auto clip = std::make_unique<ClipWriter>();
  std::string failure;
  const TRVStatus status = clip->open(folder / name, s, failure);
  if (status != kStatusOk) {
    log("failed to open file " + (folder / name).string() + ": " + failure);
    return status;
  }
  clip_ = std::move(clip);
  return kStatusOk;
}

TRVStatus OpAtomWriter::writeSample(TRVSample& sample) {
  const int32_t frame = sample.getFrameNumber();
  TRVDataSample* video = sample.getVideo();
  // A picture still a range of its source file is copied from file to file.
  ClipWriter::Picture picture;
  picture.size = video != nullptr ? static_cast<size_t>(std::max(video->getSize(0), 0)) : 0;
  trv::SourceRange range;
  if (video != nullptr && trv::sourceRangeOf(video, &range) && picture.size <= range.length) {
    picture.descriptor = sources_.descriptorFor(range);
    picture.offset = range.offset;
  }
  if (video != nullptr && picture.descriptor < 0) picture.data = static_cast<const uint8_t*>(video->getBuffer(0));
  if (picture.descriptor >= 0 || picture.data != nullptr) {
    uint8_t flags = 0x80;
    int32_t temporalOffset = 0;
    if (video->getMetadataSize(kMetaCodedFrame) >= static_cast<int32_t>(sizeof(trv::CodedFrameInfo))) {
      trv::CodedFrameInfo info;
      std::memcpy(&info, video->getMetadata(kMetaCodedFrame), sizeof(info));
      switch (info.pictureKind) {
        case 2: case 3: keyFrameOffset_ = 0; flags = 0xC0; break;
        case 4: --keyFrameOffset_; flags = 0x82; break;
        case 5: --keyFrameOffset_; flags = 0x83; break;
        default: break;
      }
      if (info.pictureClass & 1) flags |= 0x20;
      if (info.pictureClass & 2) flags |= 0x10;
      temporalOffset = info.value16;
    }
    if (!clip_->writeVideo(0, picture, temporalOffset, keyFrameOffset_, flags)) {
      log("failed to write video, source frame number " + std::to_string(frame));
      return kStatusWriteError;
    }
  }
  TRVDataSample* audio = sample.getAudio();
  if (audio != nullptr && audio->getBuffer(0) != nullptr && audioChannels_ > 0) {
    if (static_cast<size_t>(audioChannels_) > clip_->soundTracks()) {
      log("audio of " + std::to_string(audioChannels_) + " channels for a clip of " +
          std::to_string(clip_->soundTracks()) + " sound tracks, source frame number " + std::to_string(frame));
      return kStatusWrongData;
    }
    const size_t width = static_cast<size_t>(audioBytesPerSample_);
    const size_t step = static_cast<size_t>(audioChannels_) * width;
    const size_t samples = static_cast<size_t>(std::max(audio->getSize(0), 0)) / (step == 0 ? 1 : step);
    if (samples * width > kWorkBufferBytes) {
      log("audio of " + std::to_string(samples) + " samples per channel, source frame number " + std::to_string(frame));
      return kStatusWrongData;
    }
    const size_t run = samples * width;
    if (work_.size() < run * static_cast<size_t>(audioChannels_)) work_.resize(run * static_cast<size_t>(audioChannels_));
    if (!splitChannels(static_cast<const uint8_t*>(audio->getBuffer(0)), static_cast<size_t>(audioChannels_), samples,
                       width, work_.data())) {
      log("audio of " + std::to_string(width) + " bytes per sample");
      return kStatusWrongData;
    }
    for (int32_t c = 0; c < audioChannels_; ++c) {
      if (!clip_->writeAudio(static_cast<size_t>(c), work_.data() + static_cast<size_t>(c) * run, run)) {
        log("failed to write audio, source frame number " + std::to_string(frame) + ", channel number " +
            std::to_string(c) + " from " + std::to_string(audioChannels_));
        return kStatusWriteError;
      }
    }
  }
  return kStatusOk;
}

TRVStatus OpAtomWriter::process(TRVSample* sample) {
  if (sample == nullptr) {
    log("sample is empty");
    return kStatusWrongPointer;
  }
  try {
    if (failed_) return kStatusWriteError;
    if (!clip_) {
      const TRVStatus status = setUp(*sample);
      if (status != kStatusOk) return status;
    }
    const TRVStatus status = writeSample(*sample);
    if (status != kStatusOk) {
      failed_ = true;
      return status;
    }
  } catch (const std::exception& e) {
    failed_ = true;
    log(std::string("failed to write the clip: ") + e.what());
    return kStatusWriteError;
  }
  return next() != nullptr ? next()->process(sample) : kStatusOk;
}

TRVStatus OpAtomWriter::endOfStream(int32_t flag, int32_t status) {
  TRVStatus result = kStatusOk;
  // A run that failed before the writer, or was stopped, delivered only part
  // of its frames: its clip is removed, never put in place.
  const bool runFailed = !trv::isSuccessStatus(static_cast<TRVStatus>(status));
  bool completed = false;
  if (clip_) {
    std::string failure;
    // A clip that failed on the way is removed, never put in place.
    if (runFailed) {
      log("the run ended with status " + std::to_string(status) + ", the clip " + path_ + " is not written");
      clip_.reset();
    } else if (failed_) {
      clip_.reset();
      result = kStatusWriteError;
    } else if (clip_->complete(failure) != kStatusOk) {
      log("failed to complete the clip " + path_ + ": " + failure);
      result = kStatusWriteError;
    } else {
      completed = true;
    }
    clip_.reset();
  }
  // A folder this run made for a clip that is not there (it failed, was
  // refused at its set-up or the run ended without it) goes with the clip.
  if (completed)
    folderMade_ = false;
  else
    removeFolderMade();
  // The filters after the writer (the job's caller at the end) learn of a
  // clip that could not be completed: the stream does not end as a success.
  const TRVStatus next = passEndOfStreamAfter(flag, status, result);
  return result != kStatusOk ? result : next;
}

}  // namespace vorlan::opatom
