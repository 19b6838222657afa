#include "gop_reader.h"

#include <algorithm>

#include "trv/identifiers.h"
#include "trv/glue/sample.h"
#include "trv/property.h"

namespace vorlan::adaptors {

namespace {

// Read-mask bit of the video part.
constexpr int32_t kVideoBit = 1;

// Pictures behind the wanted frame are kept for short steps back within a
// budget: two GOPs of an H.264 file made with FFmpeg's defaults (250 frames
// each) are two gigabytes of 1080p pictures, held through a whole transcode.
// A step back past the budget decodes again from the key frame.
constexpr uint64_t kBehindBudgetBytes = uint64_t{64} << 20;
constexpr int64_t kLeastFramesBehind = 8;

uint64_t pictureBytes(TRVDataSample* video) {
  uint64_t bytes = 0;
  for (int32_t i = 0; i < video->getBufferCount(); ++i) bytes += static_cast<uint32_t>(video->getSize(i));
  return bytes;
}

}  // namespace

// The callback shares the link, not the reader, so it can stay in a decoder chain that outlives
// this object.
GopReader::GopReader() : link_(std::make_shared<GopReaderLink>()) { link_->reader = this; }

GopReader::~GopReader() {
  {
    // Taking the mutex waits for a delivery in progress, and later ones find no reader. This must
    // precede clearCache, or a late sample could enter the emptied cache and never be released.
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->reader = nullptr;
  }
  clearCache();
  trv::safeRelease(&black_);
  trv::safeRelease(&logger_);
  trv::safeRelease(&fileInfo_);
  trv::safeRelease(&decoder_);
  trv::safeRelease(&source_);
}

TRVStatus GopReaderCallback::process(TRVSample* sample) {
  if (sample == nullptr) return kStatusWrongPointer;
  // Held during the whole append, so the reader cannot be destroyed in the middle of it. The cache
  // mutex is taken second, inside this one.
  std::lock_guard<std::mutex> lock(link_->mutex);
  if (link_->reader != nullptr) link_->reader->appendDecoded(sample);
  return kStatusOk;
}

void GopReader::appendDecoded(TRVSample* sample) {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  // A frame without a picture after a shown one with a picture (a gap in
  // the source's time) shows that picture again; before any (a lead-in, or
  // only pictures below frame 0, decoded as references) it is shown black.
  TRVSample* kept = nullptr;
  TRVSample* before = cache_.empty() ? nullptr : cache_.back();
  if (sample->getVideo() == nullptr && before != nullptr && before->getVideo() != nullptr &&
      before->getFrameNumber() >= 0)
    trv::createSample(&kept, before->getVideo(), sample->getAudio(), sample->getData(), sample->getExtra(),
                      sample->getType(), sample->getValue(), sample->getRateDenominator(), sample->getFrameNumber(),
                      sample->getTimecode());
  // Also reached when building the repeated picture failed; the sample is then kept as it came.
  // Either way the cache owns exactly one reference.
  if (kept == nullptr) {
    sample->addRef();
    kept = sample;
  }
  if (TRVDataSample* video = kept->getVideo(); video != nullptr)
    largestPicture_.store(std::max(largestPicture_.load(), pictureBytes(video)));
  // The place in the cache stands for the frame number, so a frame without a picture must take a
  // place too, or all later frames would shift.
  cache_.push_back(kept);
  cachedCount_.fetch_add(1);
}

void GopReader::clearCache() {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  for (TRVSample* s : cache_) s->release();
  cache_.clear();
  cachedCount_.store(0);
}

// The counter falls by the full n, so callers clamp n to the cached count first and then advance
// firstCached_ by the same n.
void GopReader::dropFront(int32_t n) {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  for (int32_t i = 0; i < n && !cache_.empty(); ++i) {
    cache_.front()->release();
    cache_.pop_front();
  }
  cachedCount_.fetch_sub(n);
}

// Must be called without the cache mutex: the pictures a flush delivers come in through
// appendDecoded, which locks it.
void GopReader::flushDecoder() {
  if (decoder_ != nullptr) decoder_->endOfStream(1, 0);
}

// The question travels as a property that the source answers by writing into the same record.
// Needs a source.
trv::prop::GopInfo GopReader::askGop(int32_t frame) {
  trv::prop::GopInfo query;
  query.frame = frame;
  TRVProperty record = trv::makeProperty(query);
  source_->setProperty(&record);
  return record.get<trv::prop::GopInfo>();
}

void GopReader::takeProperty(TRVProperty* record) {
  switch (record->id()) {
    case kPropFileInfo: trv::holdReference(fileInfo_, record->read<TRVFileInfo*>(4)); break;
    case kPropSourceReader: trv::holdReference(source_, record->read<TRVReader*>(4)); break;
    // Presets the answer to a GOP of just this frame. setProperty passes the record to the source
    // afterwards, which can overwrite it.
    case kPropGopInfo: {
      auto q = record->get<trv::prop::GopInfo>();
      q.decodeStart = q.keyFrame = q.nextKeyFrame = q.frame;
      record->write(8, q.decodeStart);
      record->write(12, q.keyFrame);
      record->write(16, q.nextKeyFrame);
      break;
    }
    case kPropLogger: trv::holdReference(logger_, record->read<TRVLogger*>(4)); break;
    case kPropPixelFormat: pictureFormat_ = record->read<int32_t>(4); break;
    case kPropDecoderChain: {
      trv::holdReference(decoder_, record->read<TRVFilter*>(4));
      if (decoder_ != nullptr) {
        auto* callback = new GopReaderCallback(link_);
        decoder_->append(callback);
        callback->release();  // the chain holds it now
      }
      break;
    }
    // A route sent before the decoder does not reach it, so the decoder chain has to come first.
    case kPropAudioRoute:
      if (decoder_ != nullptr) decoder_->setProperty(record);
      break;
    case kPropCacheLimit:
      // Sent as a 32-bit count, possibly written as 64 bits: the low word holds it.
      cacheLimit_ = record->read<uint32_t>(4);
      break;
    default: break;
  }
}

// The reader takes its own part first, so a new source also receives the very record that
// installed it. Exceptions end here and the answer stays OK.
TRVStatus GopReader::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  try {
    takeProperty(record);
    if (source_ != nullptr) source_->setProperty(record);
  } catch (...) {
  }
  return kStatusOk;
}

TRVStatus GopReader::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  try {
    if (record->id() == kPropGopLength) {
      if (source_ == nullptr) return kStatusUnsupportedProperty;
      const auto gop = askGop(0);
      // The length is measured at frame 0 only: a key frame at 0 and the next at 12 give 12.
      record->write<int64_t>(4, int64_t{gop.nextKeyFrame} - gop.keyFrame);
      return kStatusOk;
    }
    if (source_ != nullptr) {
      const TRVStatus status = source_->getProperty(record);
      // Only an unsupported property goes on to the decoder; any other failure of the source is
      // the final answer.
      if (status != kStatusUnsupportedProperty) return status;
    }
    return decoder_ != nullptr ? decoder_->getProperty(record) : kStatusUnsupportedProperty;
  } catch (...) {
    return kStatusUnsupportedProperty;
  }
}

TRVStatus GopReader::restartAt(int32_t frame) {
  flushDecoder();
  clearCache();  // whatever the flush delivered belongs to the old position
  const auto gop = askGop(frame);
  gopStart_ = previousGopStart_ = firstCached_ = nextRead_ = gop.keyFrame;
  gopEnd_ = gop.nextKeyFrame;
  // Before the pre-roll: a pre-roll that fails still leaves every GOP
  // position of the new place, so that the next reads restart or decode on
  // from it, not from the old place's GOP after.
  gopAfter_ = askGop(gopEnd_).nextKeyFrame;
  if (fileInfo_->getCodec() == kCodecXdcam) {
    // Open GOPs: the frames the key frame's GOP refers to, as references only.
    for (uint32_t i = static_cast<uint32_t>(gop.decodeStart); i < static_cast<uint32_t>(gop.keyFrame); ++i) {
      TRVSample* sample = nullptr;
      const TRVStatus status = source_->read(static_cast<int32_t>(i), &sample, 3);
      if (sample == nullptr) return status;
      sample->setType(kSampleDecodeOnly);
      const TRVStatus decoded = decoder_->process(sample);
      sample->release();
      if (decoded != kStatusOk && decoded != kStatusNeedMoreData) return decoded;
    }
  }
  restart_ = false;
  decoderFlushed_ = false;
  return kStatusOk;
}

void GopReader::trimCache(int32_t frame) {
  const int32_t count = cachedCount_.load();
  // With all four marks at zero no GOP is known, and everything before the wanted frame goes.
  if (gopStart_ == 0 && previousGopStart_ == 0 && gopEnd_ == 0 && gopAfter_ == 0) {
    const int32_t n = std::clamp(frame - firstCached_, 0, count);
    dropFront(n);
    firstCached_ += n;
  } else if (firstCached_ < previousGopStart_ && firstCached_ < frame && previousGopStart_ != gopStart_) {
    // Drops what is older than the previous GOP, but never the wanted frame. With the cache from
    // 0, the previous GOP at 12 and frame 30 wanted, 12 frames go. The clamp matters because a
    // delaying decoder may have delivered fewer.
    const int32_t n = std::clamp(std::min(frame, previousGopStart_) - firstCached_, 0, count);
    dropFront(n);
    firstCached_ += n;
  }
  if (const uint64_t picture = largestPicture_.load(); picture > 0) {
    // A 1920x1080 picture of 2 bytes a pixel has 4,147,200 bytes, so 16 fit the budget. Pictures
    // too large for eight of them still keep eight.
    const int64_t keep = std::max<int64_t>(kLeastFramesBehind, static_cast<int64_t>(kBehindBudgetBytes / picture));
    const int64_t behind = std::clamp<int64_t>(int64_t{frame} - firstCached_, 0, cachedCount_.load());
    if (behind > keep) {
      // With frame 40 wanted, the cache starting at 12 and 16 to keep, 28 are behind, so 12 go and
      // the cache starts at 24.
      const auto n = static_cast<int32_t>(behind - keep);
      dropFront(n);
      firstCached_ += n;
    }
  }
}

TRVStatus GopReader::decodeUntil(int32_t frame, int32_t mask) {
  // Why the source gave no more frames, for a frame that is then not had:
  // its own status (a sound rate it does not read, say), not a read error.
  TRVStatus sourceStatus = kStatusReadError;
  while (frame >= firstCached_ + cachedCount_.load()) {
    const int64_t position = int64_t{fileInfo_->getStartOffset()} + nextRead_;
    if (static_cast<uint32_t>(position) >= static_cast<uint32_t>(fileInfo_->getEssenceDuration())) break;
    // Frames before the start of the edit have no audio of their own.
    const int32_t readMask = nextRead_ < -fileInfo_->getStartOffset() ? kVideoBit : mask;
    TRVSample* sample = nullptr;
    if (const TRVStatus read = source_->read(nextRead_, &sample, readMask); read != kStatusOk || sample == nullptr) {
      if (read != kStatusOk && read != kStatusAllBits) sourceStatus = read;
      trv::safeRelease(&sample);
      // No frame comes after this one for now: the pictures the decoder
      // still holds for the frames before it are had all the same. The
      // decoder has let its references go, so decoding on from here starts
      // again at a key frame.
      flushDecoder();
      decoderFlushed_ = true;
      break;
    }
    const TRVStatus decoded = decoder_->process(sample);
    if (decoded != kStatusOk && decoded != kStatusNeedMoreData) {
      sample->release();
      return decoded;
    }
    ++nextRead_;
    trimCache(frame);
    if (nextRead_ >= gopEnd_) {
      const auto gop = askGop(gopAfter_);
      const bool ownGop = gop.decodeStart == gop.frame && gop.keyFrame == gop.frame &&
                          (gop.nextKeyFrame == gop.frame || gop.nextKeyFrame == gop.frame + 1);
      if (ownGop) {
        const int32_t n = std::clamp(frame - firstCached_, 0, cachedCount_.load());
        dropFront(n);
        firstCached_ += n;
      }
      previousGopStart_ = gopStart_;
      gopStart_ = gopEnd_;
      gopEnd_ = gopAfter_;
      gopAfter_ = gop.nextKeyFrame;
    }
    if (cacheLimit_ != 0 && static_cast<uint64_t>(cachedCount_.load()) > cacheLimit_) {
      sample->release();
      return kStatusCacheLimit;
    }
    sample->release();
  }
  const int64_t position = int64_t{fileInfo_->getStartOffset()} + nextRead_;
  if (static_cast<uint32_t>(position) >= static_cast<uint32_t>(fileInfo_->getEssenceDuration())) {
    flushDecoder();  // the last delayed pictures
  }
  return frame < firstCached_ || frame >= firstCached_ + cachedCount_.load() ? sourceStatus : kStatusOk;
}

// The caller gets a reference of its own in each case, or null when no sample could be made. A
// negative picture format turns the black picture off.
TRVSample* GopReader::withPicture(TRVSample* sample, int32_t mask) {
  if ((mask & kVideoBit) == 0 || sample->getVideo() != nullptr || pictureFormat_ < 0) {
    sample->addRef();
    return sample;
  }
  // One black picture is made at first use and shared by all samples that need it.
  if (black_ == nullptr &&
      trv::createVideoDataSample(&black_, nullptr, fileInfo_->getWidth(), fileInfo_->getHeight(), pictureFormat_) !=
          kStatusOk)
    return nullptr;
  TRVSample* out = nullptr;
  trv::createSample(&out, black_, sample->getAudio(), sample->getData(), sample->getExtra(), sample->getType(),
                    sample->getValue(), sample->getRateDenominator(), sample->getFrameNumber(), sample->getTimecode());
  return out;
}

TRVStatus GopReader::read(int32_t frame, TRVSample** out, int32_t mask) {
  if (out == nullptr) return kStatusWrongPointer;
  try {
    *out = nullptr;
    if (source_ == nullptr || decoder_ == nullptr || fileInfo_ == nullptr) return kStatusNotInitialized;
    if (mask != readMask_) {
      flushDecoder();
      clearCache();
      nextRead_ = gopEnd_ = gopAfter_ = gopStart_ = previousGopStart_ = firstCached_ = 0;
      readMask_ = mask;
      restart_ = true;
    }
    const bool decodeAfterFlush = decoderFlushed_ && frame >= firstCached_ + cachedCount_.load();
    if ((mask & kVideoBit) != 0 &&
        (frame < firstCached_ || (frame > nextRead_ && frame >= gopAfter_) || restart_ || decodeAfterFlush)) {
      restartAt(frame);  // a failed pre-roll still decodes on from the key frame
    }
    const TRVStatus status = decodeUntil(frame, mask);
    if (status != kStatusOk) return status;
    std::lock_guard<std::mutex> lock(cacheMutex_);
    const auto index = static_cast<size_t>(frame - firstCached_);
    if (index >= cache_.size()) return kStatusReadError;
    *out = withPicture(cache_[index], mask);
    return *out != nullptr ? kStatusOk : kStatusOutOfMemory;
  } catch (...) {
    return kStatusReadError;
  }
}

}  // namespace vorlan::adaptors
