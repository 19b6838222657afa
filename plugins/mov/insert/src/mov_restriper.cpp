#include "mov_restriper.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

#include "media_data.h"
#include "trv/glue/timecode.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_track.h"
#include "vorlan/mp4/timecode_start.h"

namespace vorlan::movinsert {

namespace {

// Offsets in a 'tmcd' sample description: the flags' low byte (bit 0 drop
// frame), the time scale and the frame duration.
constexpr uint64_t kTmcdFlagsLowByte = 23;
constexpr uint64_t kTmcdTimeScale = 24;

// Counts closer than this to each other are kept as one range with the
// bytes between them: one record instead of many for little more.
constexpr uint64_t kBridgedBytes = 64;

}  // namespace

MovRestriper::MovRestriper()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = true,
                   .endOfStreamAnswersNext = false}) {}

MovRestriper::~MovRestriper() {
  writer_.close();
  // A restripe that never reached its end is not complete.
  if (journal_) putBack();
  trv::safeRelease(&info_);
  trv::safeRelease(&logger_);
}

void MovRestriper::log(const std::string& text, const char* function) {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, function, __LINE__);
}

void MovRestriper::takeProperty(const TRVProperty& record) {
  switch (record.id()) {
    case kPropInsertType: skip_ = (record.value32() & kInsertTimecode) == 0; break;
    case kPropFileInfo: trv::holdReference(info_, record.get<trv::prop::FileInfo>().value); break;
    case kPropTimecode:
      dropFlag_ = record.get<trv::prop::Timecode>().dropFlag;
      rate_ = record.get<trv::prop::Timecode>().timecodeRate;
      break;
    case kPropLogger: trv::holdReference(logger_, record.get<trv::prop::Logger>().value); break;
    default: break;
  }
}

TRVStatus MovRestriper::open() {
  // A file that cannot be opened ends the job with an error, never as the
  // end of the time code.
  if (!reader_.open(path_.c_str())) {
    log("failed to open file " + pathToUtf8(path_.c_str()));
    return kStatusReadError;
  }
  const int64_t size = reader_.size();
  fileSize_ = size > 0 ? uint64_t(size) : 0;
  cache_ = std::make_unique<vorlan::mp4::CachedReader>(&reader_);
  file_ = std::make_unique<vorlan::mp4::MP4File>(0);
  file_->Read(cache_.get());
  if (!writer_.open(path_.c_str(), "rb+")) {
    log("failed to open file " + pathToUtf8(path_.c_str()));
    return kStatusWriteError;
  }
  try {
    journal_ = std::make_unique<vorlan::JournaledFile>(std::filesystem::path(pathToUtf8(path_.c_str())));
  } catch (const std::exception& e) {
    log(std::string("failed to start the undo journal: ") + e.what());
    writer_.close();
    return kStatusWriteError;
  }
  openPending_ = false;
  return kStatusOk;
}

TRVStatus MovRestriper::findTrack() {
  const int32_t id = info_ != nullptr ? info_->getStreamId(4, 0) : -1;
  if (id < 0) {
    log("incorrent timecode stream ID");
    return kStatusReadError;
  }
  tc_.track = file_->GetTrack(static_cast<uint32_t>(id));
  if (tc_.track == nullptr) {
    log("failed to get mp4 video track, stream Id - " + std::to_string(id));
    return kStatusAllBits;
  }
  // One of the track's frames in media time: the description's frame
  // duration over its time scale; a track that holds one sample for many
  // frames is then handled by the time each sample starts at.
  uint64_t frameTicks = 1;
  const uint32_t samples = tc_.track->GetNumberOfSamples();
  if (vorlan::mp4::MP4Atom* entry = file_->FindAtom(
          (std::string(file_->GetTrackPath(static_cast<uint32_t>(id), "mdia.minf.stbl.stsd.tmcd"))).c_str())) {
    file_->SetPosition(entry->GetStart() + kTmcdTimeScale);
    const uint64_t scale = file_->ReadUInt32();
    const uint64_t duration = file_->ReadUInt32();
    if (scale != 0 && duration != 0) frameTicks = duration * tc_.track->GetTimeScale() / scale;
  }
  // A track that counts fewer frames a second than the video (25 beside
  // 50) holds a value for every `multiple` video frames, one that counts
  // more (50 beside 25) `divisor` values for each: frames and counts go in
  // video frames, as the file info reads them.
  const int32_t videoRate = info_->getTimebase(), timecodeRate = info_->getTcTimebase();
  tc_.multiple = vorlan::mp4::TimecodeMultiple(videoRate, timecodeRate);
  tc_.divisor = vorlan::mp4::TimecodeDivisor(videoRate, timecodeRate);
  frameTicks = frameTicks * tc_.divisor / tc_.multiple;
  tc_.frameTicks = frameTicks == 0 ? 1 : frameTicks;
  // Readers that follow the edit list (the MOV file info, mediainfo) give
  // the movie's first frame the count of the media frame the time code's
  // first shown edit starts at, in video frames, and count back for frames
  // an empty edit puts before it: the new counts are placed the same way.
  uint32_t perVideoFrame = 0;
  const int32_t videoId = info_->getStreamId(1, 0);
  if (const vorlan::mp4::MP4Track* video = videoId > 0 ? file_->GetTrack(uint32_t(videoId)) : nullptr;
      video != nullptr && video->GetNumberOfSamples() > 0) {
    uint64_t videoFrame = 0;
    video->GetSampleTimes(1, nullptr, &videoFrame);
    perVideoFrame = vorlan::mp4::TimecodeTicksPerVideoFrame(*tc_.track, videoFrame, video->GetTimeScale());
  }
  tc_.firstFrame = vorlan::mp4::TimecodeStartFrame(*file_, *tc_.track, perVideoFrame);
  // A track that counts more samples of four bytes than the file holds
  // lies: every one of them would be looked up, and its place kept, in
  // turn (billions for a count that lies).
  if (samples > fileSize_ / 4) {
    log("the time-code track counts " + std::to_string(samples) + " samples, more than the file of " +
        std::to_string(fileSize_) + " bytes holds");
    tc_.track = nullptr;
    return kStatusUnsupportedFile;
  }
  // Every sample's four bytes lie within the file's media data, or nothing
  // is written: tables that lie would put time code over other boxes (the
  // movie box among them) and past the end of the file.
  for (uint32_t s = 1; s <= samples; ++s) {
    uint32_t size = 0, rest = 0;
    const uint64_t offset = tc_.track->GetSampleFileOffset(s, &size, &rest);
    if (offset == 0 || size < 4 ||
        (offset <= fileSize_ && fileSize_ - offset >= 4 && insideMediaData(*file_, offset, 4)))
      continue;
    log("time-code sample " + std::to_string(s - 1) + " at offset " + std::to_string(offset) +
        " lies outside the media data of the file of " + std::to_string(fileSize_) + " bytes");
    tc_.track = nullptr;
    return kStatusUnsupportedFile;
  }
  if (!keepOldBytes(samples)) {
    tc_.track = nullptr;
    return kStatusWriteError;
  }
  tc_.samples = samples;
  if (samples > 0) {
    uint64_t start = 0, duration = 0;
    tc_.track->GetSampleTimes(samples, &start, &duration);
    tc_.mediaEnd = start + duration;
    tc_.lastRunsOn = duration == 0;
  }
  return kStatusOk;
}

bool MovRestriper::keepOldBytes(uint32_t samples) {
  // A time-code track's samples mostly lie side by side in one chunk or a
  // few: sorted and joined, their counts are a few ranges, each kept by
  // one journal write before anything is written.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // start, end
  ranges.reserve(samples + 1);
  for (uint32_t s = 1; s <= samples; ++s) {
    uint32_t size = 0, rest = 0;
    const uint64_t offset = tc_.track->GetSampleFileOffset(s, &size, &rest);
    if (offset != 0 && size >= 4) ranges.emplace_back(offset, offset + 4);
  }
  const uint32_t id = tc_.track->GetId();
  if (vorlan::mp4::MP4Atom* entry = file_->FindAtom(file_->GetTrackPath(id, "mdia.minf.stbl.stsd.tmcd")))
    ranges.emplace_back(entry->GetStart() + kTmcdFlagsLowByte, entry->GetStart() + kTmcdFlagsLowByte + 1);
  std::sort(ranges.begin(), ranges.end());
  size_t joined = 0;
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first <= ranges[joined].second + kBridgedBytes) {
      ranges[joined].second = std::max(ranges[joined].second, ranges[i].second);
    } else {
      ranges[++joined] = ranges[i];
    }
  }
  if (!ranges.empty()) ranges.resize(joined + 1);
  for (const auto& [start, end] : ranges) {
    if (journal_->keep(start, end - start)) continue;
    log("failed to keep the old time code: " + journal_->error());
    return false;
  }
  return true;
}

void MovRestriper::putBack() {
  if (!journal_->putBack()) log("the file could not be put back as it was: " + journal_->error());
  journal_->close();
  journal_.reset();
}

TRVStatus MovRestriper::rewrite(int32_t frame, uint32_t timecode) {
  const int64_t mediaFrame = int64_t{frame} + tc_.firstFrame;
  // A frame before the time code's first has no count of its own.
  if (frame >= 0 && mediaFrame < 0) return kStatusOk;
  const uint64_t time = uint64_t(mediaFrame) * tc_.frameTicks;
  uint64_t offset = 0;
  uint32_t sample = 0;
  if (frame >= 0 && tc_.samples > 0 && (time < tc_.mediaEnd || tc_.lastRunsOn)) {
    sample = time < tc_.mediaEnd ? tc_.track->GetSampleIdFromTime(time) : tc_.samples;
    uint64_t start = 0;
    tc_.track->GetSampleTimes(sample, &start, nullptr);
    if (start != time) {
      // A frame inside a sample that began with an earlier frame runs on
      // from that sample's count: there is nothing of its own to write.
      if (sample == tc_.lastWritten) return kStatusOk;
      // The first frame, inside a sample that begins before it: the sample
      // holds the count of its own start, as many frames earlier.
      const int64_t day = trv::framesPerDay(rate_ > 0 ? rate_ : info_->getTimebase(), dropFlag_ == 1);
      int64_t count = int64_t{timecode} - int64_t((time - start) / tc_.frameTicks);
      count = day > 0 ? ((count % day) + day) % day : std::max<int64_t>(count, 0);
      timecode = uint32_t(count);
    }
    // The track's own count: a slower one's value counts its first frame.
    timecode = uint32_t(uint64_t{timecode} / tc_.multiple * tc_.divisor);
    uint32_t size = 0, rest = 0;
    offset = tc_.track->GetSampleFileOffset(sample, &size, &rest);
    if (size < 4) offset = 0;
  }
  if (offset == 0) {
    log("failed to get offset, frame number - " + std::to_string(frame));
    return kStatusAllBits;
  }
  const uint8_t bytes[4] = {uint8_t(timecode >> 24), uint8_t(timecode >> 16), uint8_t(timecode >> 8), uint8_t(timecode)};
  // Samples of one chunk follow each other: only a jump needs a seek.
  const bool jump = offset != nextOffset_;
  if ((jump && !writer_.seek(int64_t(offset))) || !writer_.write(bytes, 4)) {
    log("failed to write timecode, timecode - " + std::to_string(timecode) + ", offset - " + std::to_string(offset));
    nextOffset_ = 0;
    failed_ = true;
    return kStatusWriteError;
  }
  nextOffset_ = offset + 4;
  tc_.lastWritten = sample;
  return kStatusOk;
}

TRVStatus MovRestriper::process(TRVSample* sample) {
  if (sample == nullptr) return kStatusWrongPointer;
  if (!skip_) {
    try {
      if (openPending_) {
        if (const TRVStatus status = open(); status != kStatusOk) return status;
        if (const TRVStatus status = findTrack(); status != kStatusOk) {
          openPending_ = status != kStatusReadError;
          return status;
        }
      }
      if (tc_.track == nullptr) {
        if (const TRVStatus status = findTrack(); status != kStatusOk) return status;
      }
      if (const TRVStatus status = rewrite(sample->getFrameNumber(), uint32_t(sample->getTimecode()));
          status != kStatusOk)
        return status;
    } catch (...) {
      return kStatusAllBits;
    }
  }
  try {
    if (next() != nullptr) next()->process(sample);
  } catch (...) {
  }
  return kStatusOk;
}

// Only bit 0 of the flags is the drop-frame flag; the 24-hour, negative-time
// and counter bits beside it are kept.
bool MovRestriper::writeDropFlag() {
  const uint32_t id = tc_.track->GetId();
  vorlan::mp4::MP4Atom* entry = file_->FindAtom(file_->GetTrackPath(id, "mdia.minf.stbl.stsd.tmcd"));
  if (entry == nullptr) return true;
  file_->SetPosition(entry->GetStart() + kTmcdFlagsLowByte);
  const uint8_t old = file_->ReadUInt8();
  const uint8_t flags = uint8_t((old & ~1u) | (dropFlag_ != 0 ? 1u : 0u));
  nextOffset_ = 0;
  return writer_.seek(int64_t(entry->GetStart() + kTmcdFlagsLowByte)) && writer_.write(&flags, 1);
}

TRVStatus MovRestriper::endOfStream(int32_t flag, int32_t status) {
  // A run that failed (a write of its own, or a stage in front) or was
  // stopped writes nothing more, and the file goes back as it was.
  const bool complete = !failed_ && trv::isSuccessStatus(TRVStatus(status));
  bool written = true;
  try {
    if (complete && !skip_ && dropFlag_ != -1 && file_ != nullptr && tc_.track != nullptr) written = writeDropFlag();
  } catch (...) {
    written = false;
  }
  if (writer_.isOpen() && !writer_.close()) written = false;
  if (!written) log("failed to write the drop-frame flag of " + pathToUtf8(path_.c_str()), "MovRestriper::endOfStream");
  if (failed_) written = false;
  if (journal_) {
    if (complete && written) {
      journal_->discard();
      journal_->close();
      journal_.reset();
    } else {
      putBack();
    }
  }
  // Bytes the writer held until its close may be what failed: a run that
  // looked complete ends with the write error.
  passEndOfStreamAfter(flag, status, written ? kStatusOk : kStatusWriteError);
  return written ? kStatusOk : kStatusWriteError;
}

}  // namespace vorlan::movinsert
