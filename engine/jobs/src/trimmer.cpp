// The trim job: writes a new file in the container of source A from an edit
// list of ranges, cuts, fillers and replacements from source B. Frames of
// source A are copied coded; fillers and source-B frames pass through the
// encoder; audio is re-cut to the output's own cadence through a ring.
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <new>
#include <vector>

#include "edit_list.h"
#include "trv/glue/audio.h"
#include "trv/glue/captions.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/glue/timecode.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"
#include "vorlan/jobs/run_once_job.h"

namespace vorlan::jobs {
namespace {

constexpr int32_t kDecodeOnly = 10000000;

// Whether the frames from first on, count of them, end on a 32-bit frame
// number: the job counts up to the frame after the last one.
bool endsOnAFrameNumber(int64_t first, int64_t count) {
  const int64_t end = first + count;
  return end >= std::numeric_limits<int32_t>::min() && end <= std::numeric_limits<int32_t>::max();
}

// Where frame f sits in its GOP, as the reader answers 26.
struct GopAnswer {
  int32_t decodeStart, keyFrame, nextKeyFrame;
};

class TrimmerImpl final : public RunOnceJob<TRVTrimmer> {
 public:
  TrimmerImpl(TRVReader* sourceA, TRVReader* sourceB, int32_t mode, TRVReader* dataReader, TRVFilter* encoder,
              TRVFilter* decoderA, TRVFilter* decoderB, TRVFilter* head, TRVThreadPool* pool)
      : RunOnceJob(pool), mode_(mode) {
    trv::holdReference(sourceA_, sourceA);
    trv::holdReference(sourceB_, sourceB);
    trv::holdReference(dataReader_, dataReader);
    trv::holdReference(encoder_, encoder);
    trv::holdReference(decoderA_, decoderA);
    trv::holdReference(decoderB_, decoderB);
    trv::holdReference(head_, head);
  }
  ~TrimmerImpl() override {
    trv::safeRelease(&working_);
    trv::safeRelease(&blank_);
    trv::safeRelease(&logger_);
    trv::safeRelease(&fileInfo_);
    trv::safeRelease(&dataReader_);
    trv::safeRelease(&sourceA_);
    trv::safeRelease(&decoderA_);
    trv::safeRelease(&decoderB_);
    trv::safeRelease(&sourceB_);
    trv::safeRelease(&head_);
    trv::safeRelease(&encoder_);
  }

  const char* getName() override { return "marloway trimmer instance"; }

  TRVStatus start() override {
    if (TRVStatus refused = startRefusal(); refused != kStatusAllBits) return refused;
    const int64_t day = trv::framesPerDay(rate_, drop_);
    int64_t t = startTimecode_;
    t = t < leader_ ? t + day - leader_ : t - leader_;
    int64_t shift = 0;
    list_ = buildEditList(base_, segments_, &shift);
    t += shift;
    timecode_ = wrap(t);
    // The writers take the frame total as the expected count: the frames
    // the edit list really puts out.
    Record total(kPropFrameCount);
    total.value64(outputFrames(list_) + widening());
    sendTo(head_, total);
    sendTo(encoder_, total);
    Record timecode = timecodeRecord();
    sendTo(head_, timecode);
    sendTo(encoder_, timecode);
    return runLoop();
  }
  TRVStatus stop() override { return stopProtocol(); }

  TRVStatus setAudioTrack(int32_t index, int32_t channels, const int32_t* map, int32_t byteOrder,
                          int32_t bitsPerSample, int32_t trackKind) override {
    if (!idle()) return kStatusFileIsBusy;
    if (audioCodec() != 0) {
      Record r(kPropAudioTrack);
      r.at(4, index);
      sourceA_->getProperty(r);
      sendTo(target(), r);
    } else {
      Record r = pcmAudioTrack(index, channels, map, byteOrder, bitsPerSample, trackKind);
      sendTo(target(), r);
    }
    return kStatusOk;
  }
  TRVStatus setAudioRoute(int32_t output, int32_t source) override {
    if (!idle()) return kStatusFileIsBusy;
    if (audioCodec() != 0) return kStatusUnsupportedProperty;
    Record r(kPropAudioRoute);
    sendTo(target(), r.at(4, output).at(8, source));
    return kStatusOk;
  }
  TRVStatus setTimecode(int32_t rate, uint32_t startFrames, int32_t drop, int32_t tcTimebase) override {
    if (!idle()) return kStatusFileIsBusy;
    rate_ = rate;
    startTimecode_ = startFrames;
    drop_ = drop != 0;
    tcTimebase_ = tcTimebase;
    return kStatusOk;
  }
  TRVStatus addSegment(int32_t start, int32_t length, int32_t sourceStart, int32_t sourceCount,
                       int32_t type) override {
    if (!idle()) return kStatusFileIsBusy;
    if (codec() == kCodecH264 && type != kSegmentBase) return kStatusNoAspectCode;
    // A segment whose end no frame number holds would wrap round in the
    // edit list, and the segments merged into the range count forward (a
    // negative count would take its pieces before its own start). Such a
    // segment is refused, and a job started without it fails the same way
    // instead of putting out a list without the segment.
    if (!endsOnAFrameNumber(start, length) || !endsOnAFrameNumber(sourceStart, sourceCount) ||
        (type != kSegmentBase && (length < 0 || sourceCount < 0))) {
      refusal_ = kStatusWrongData;
      return kStatusWrongData;
    }
    const Segment s{start, length, sourceStart, sourceCount, type};
    if (type == kSegmentBase) {
      base_ = s;
      return kStatusOk;
    }
    if (type == kSegmentLeader) leader_ += length;
    segments_.push_back(s);
    return kStatusOk;
  }
  TRVStatus setProperty(TRVProperty* record) override {
    if (!record) return kStatusWrongPointer;
    if (record->id() == kPropFileInfo) {
      trv::holdReference(fileInfo_, record->read<TRVFileInfo*>(4));
      if (fileInfo_) {
        const float rate = fileInfo_->getRateDenominator()
                               ? static_cast<float>(fileInfo_->getRateNumerator()) /
                                     static_cast<float>(fileInfo_->getRateDenominator())
                               : 0.0f;
        cdpCode_ = trv::cdpFrameRateCode(rate);
      }
    } else if (record->id() == kPropLogger) {
      trv::holdReference(logger_, record->read<TRVLogger*>(4));
    }
    return kStatusAllBits;
  }
  TRVStatus addWavFile(const wchar_t* path, int32_t wavChannel, int32_t targetChannel, int32_t startFrame) override {
    Record r(kPropWavInsertEntry);
    return sendTo(target(), r.at(4, wavChannel).at(8, targetChannel).at(12, 0).at(16, startFrame).at(20, path));
  }
  TRVStatus setRdd6Info(TRVRDD6Info* info) override {
    if (!info) return kStatusWrongPointer;
    if (mode_ != 4) return kStatusWrongData;
    if (!head_) return kStatusOk;
    Record enable(kPropRdd6Enable);
    head_->setProperty(enable.at<uint8_t>(4, 1));
    Record r(kPropRdd6Info);
    return head_->setProperty(r.at(4, info));
  }
  TRVStatus setOp1aTrackOption(uint8_t value) override {
    if (!idle()) return kStatusFileIsBusy;
    if (!head_) return kStatusNotInitialized;
    Record r(kPropOp1aTrackOption);
    return head_->setProperty(r.at(4, value));
  }

 private:
  TRVFilter* target() const { return head_ ? head_ : encoder_; }
  int32_t codec() const { return fileInfo_ ? fileInfo_->getCodec() : -1; }
  int32_t audioCodec() const { return fileInfo_ ? fileInfo_->getAudioCodec() : 0; }
  int32_t channels() const { return fileInfo_ ? fileInfo_->getAudioChannels() : 0; }
  int32_t bytesPerSample() const { return fileInfo_ ? fileInfo_->getAudioBitsPerSample() / 8 : 0; }
  int32_t readMask() const { return mode_ == 1 ? -1 : (-1 & ~4); }

  uint32_t wrap(int64_t t) const {
    const int64_t day = trv::framesPerDay(rate_, drop_);
    if (day > 0) t = ((t % day) + day) % day;
    return static_cast<uint32_t>(t < 0 ? 0 : t);
  }
  uint32_t nextTimecode() {
    const uint32_t current = timecode_;
    timecode_ = wrap(static_cast<int64_t>(timecode_) + 1);
    return current;
  }
  Record timecodeRecord() {
    Record r(kPropTimecode);
    r.at(4, rate_).at(8, tcTimebase_).at(12, timecode_).at(16, drop_ ? 1 : 0);
    return r;
  }

  GopAnswer askGop(int32_t frame) {
    Record r(kPropGopInfo);
    r.at(4, frame).at(8, frame).at(12, frame).at(16, frame);
    sourceA_->setProperty(r);
    return GopAnswer{r.get()->read<int32_t>(8), r.get()->read<int32_t>(12), r.get()->read<int32_t>(16)};
  }
  // The frames H.264 ranges grow by when widened to whole GOPs.
  int64_t widening() {
    if (codec() != kCodecH264) return 0;
    int64_t extra = 0;
    for (const Segment& s : list_)
      if (s.type == kSegmentBase && s.length > 0)
        extra += int64_t{askGop(s.start + s.length - 1).nextKeyFrame} - askGop(s.start).keyFrame - s.length;
    return extra;
  }

  // The run's sound buffers and blank picture. Out of memory when the sound
  // buffers cannot be had: the run then fails instead of putting out its
  // frames without their sound.
  TRVStatus prepare() {
    if (channels() > 0 && bytesPerSample() > 0) {
      frameBytes_ = static_cast<uint32_t>(channels() * bytesPerSample());
      const uint32_t size = frameBytes_ * 2002u;
      const uint32_t stride = 1;
      try {
        silence_.assign(size, 0);
        if (const TRVStatus made =
                trv::createWritableDataSample(&working_, nullptr, &size, &stride, 1, nullptr, nullptr);
            made != kStatusOk)
          return made;
        std::memset(working_->getBuffer(0), 0, size);
        // Read and write positions both start at 0: the first output frame
        // begins with the in point's own first sample, so the sound stays in
        // step with the picture and the range keeps its last samples (unless
        // the cadences of the in point and of output frame 0 differ in phase,
        // which costs a sample of silence first: see leadFor).
        ring_ = std::make_unique<trv::CircularBuffer>(size + 512);
      } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
      }
    }
    if (fileInfo_)
      trv::createVideoDataSample(&blank_, nullptr, fileInfo_->getWidth(), fileInfo_->getHeight(),
                                 fileInfo_->getColorSpace());
    return kStatusOk;
  }

  // Writes n bytes into the ring and takes the share of output frame i into
  // the working sample.
  TRVDataSample* recut(const uint8_t* bytes, int32_t n, int32_t i) {
    if (!ring_ || !working_) return nullptr;
    const uint32_t capacity = static_cast<uint32_t>(silence_.size());
    if (bytes && n > 0) {
      const int32_t written = std::min<int32_t>(n, static_cast<int32_t>(capacity));
      ring_->write(bytes, written);
      held_ = std::min<int64_t>(held_ + written, ring_->capacity());
    }
    const int32_t share = std::min<int32_t>(
        trv::audioSamplesPerFrame(i, fileInfo_->getRateNumerator(), fileInfo_->getRateDenominator()) *
            static_cast<int32_t>(frameBytes_),
        static_cast<int32_t>(capacity));
    // The ring keeps no fill level of its own: a share beyond what it holds
    // would take bytes not yet written (a sample from a lap before). Silence
    // makes up the shortfall instead, and the sound after it follows on.
    if (held_ < share) lead(share - held_);
    ring_->read(static_cast<uint8_t*>(working_->getBuffer(0)), share);
    held_ -= share;
    working_->setSizes(&share, 1);
    return working_;
  }
  // Puts bytes of silence into the ring ahead of the sound still to come.
  void lead(int64_t bytes) {
    if (!ring_ || bytes <= 0) return;
    bytes = std::min<int64_t>(bytes, static_cast<int64_t>(silence_.size()));
    ring_->write(silence_.data(), static_cast<int32_t>(bytes));
    held_ += bytes;
  }
  // Source frames from `from` on bring the cadence of their own numbers,
  // output frames from index_ on take that of theirs; where the two differ
  // in phase the output can ask for a sample one frame before its source
  // frame brings it. The silence that covers the widest such shortfall of
  // the count frames goes in before them, so the sound of the node is never
  // broken inside it.
  void leadFor(int32_t from, int32_t count) {
    if (!ring_ || !fileInfo_ || count <= 0) return;
    const int32_t num = fileInfo_->getRateNumerator(), den = fileInfo_->getRateDenominator();
    int64_t in = held_ / frameBytes_, out = 0, shortfall = 0;
    for (int32_t k = 0; k < count; ++k) {
      in += trv::audioSamplesPerFrame(from + k, num, den);
      out += trv::audioSamplesPerFrame(index_ + k, num, den);
      shortfall = std::max(shortfall, out - in);
    }
    lead(shortfall * frameBytes_);
  }
  TRVDataSample* recutSample(TRVSample* read, int32_t i) {
    TRVDataSample* audio = read ? read->getAudio() : nullptr;
    if (!audio) return recut(nullptr, 0, i);
    return recut(static_cast<const uint8_t*>(audio->getBuffer(0)), audio->getSize(0), i);
  }
  TRVDataSample* recutSilence(int32_t i) {
    const int32_t n = trv::audioSamplesPerFrame(i, fileInfo_->getRateNumerator(), fileInfo_->getRateDenominator()) *
                      static_cast<int32_t>(frameBytes_);
    return recut(silence_.data(), n, i);
  }

  // The data part by the mode: source data, a padding packet, or the data
  // reader's frame.
  void dataPart(Held<TRVDataSample>& part, TRVSample* read, int32_t dataFrame, int32_t counter, bool sourceData) {
    if (mode_ == 3 && dataReader_) {
      Held<TRVSample> data;
      if (dataReader_->read(dataFrame, data.out(), 4) == kStatusOk && data && data->getData()) {
        data->getData()->addRef();
        *part.out() = data->getData();
      }
    } else if (mode_ == 2) {
      trv::createPaddingCDPSample(part.out(), nullptr, cdpCode_, static_cast<uint16_t>(counter & 0xFFFF));
    } else if (mode_ == 1 && sourceData && read && read->getData()) {
      read->getData()->addRef();
      *part.out() = read->getData();
    }
  }

  // One output sample to a filter; false when the job must end.
  bool send(TRVFilter* to, TRVDataSample* video, TRVDataSample* audio, TRVDataSample* data, TRVSample* from,
            int32_t rateDenominator) {
    Held<TRVSample> sample;
    status_ = trv::createSample(sample.out(), video, audio, data, from ? from->getExtra() : nullptr,
                                from ? from->getType() : 0, from ? from->getValue() : 0, rateDenominator, index_,
                                static_cast<int32_t>(nextTimecode()));
    ++index_;
    if (status_ == kStatusOk && to) status_ = chainStatus(to->process(sample.get()));
    // A filter that keeps the frame (an encoder filling its GOP) lets the
    // trim go on with the next one.
    if (status_ == kStatusNeedMoreData) status_ = kStatusOk;
    if (status_ != kStatusOk) {
      failed_ = true;
      return false;
    }
    return true;
  }

  void drain() {
    if (!encoder_) return;
    Record r(kPropDrain);
    encoder_->setProperty(r.at(4, 1).at(8, 1));
  }

  // The frames [from, to) of an MPEG-2 GOP (to at most its next key frame),
  // decoded from the GOP's decode start and re-encoded. The whole GOP and
  // the two frames from the next key frame on are decoded, so that every
  // picture shown is complete; the decoder gives the pictures in display
  // order with the samples in the order they came, so the marks (one for a
  // frame before `from`, one from `to` or the next key frame on) keep
  // exactly the frames asked. Returns the next key frame.
  int32_t reencodeGop(int32_t from, int32_t to, const GopAnswer& gop) {
    auto one = [&](int32_t f, int32_t type) {
      Held<TRVSample> read;
      TRVStatus status = readStatus(sourceA_->read(f, read.out(), 7));
      if (status == kStatusOk && !read) status = kStatusReadError;
      if (status != kStatusOk) {
        // A frame of the GOP that cannot be read leaves a hole in the
        // output: the job reports it once the later ranges have run.
        if (readFailure_ == kStatusOk) readFailure_ = status;
        return false;
      }
      Held<TRVDataSample> data;
      dataPart(data, read.get(), f, read->getFrameNumber(), true);
      Held<TRVSample> sample;
      status = trv::createSample(sample.out(), read->getVideo(), read->getAudio(), data.get(), read->getExtra(), type,
                                 read->getValue(), read->getRateDenominator(), read->getFrameNumber(),
                                 read->getTimecode());
      if (status == kStatusOk && decoderA_) status = chainStatus(decoderA_->process(sample.get()));
      // A frame the decoder or the encoder behind it refuses is missing
      // from the output: the job ends with that status, as for a frame
      // copied. A decoder that keeps the frame (12) goes on.
      if (status != kStatusOk && status != kStatusNeedMoreData) {
        status_ = status;
        failed_ = true;
        return false;
      }
      return true;
    };
    bool readable = true;
    for (int32_t f = gop.decodeStart; readable && f < gop.keyFrame && running(); ++f) readable = one(f, kDecodeOnly);
    const int32_t duration = fileInfo_ ? static_cast<int32_t>(fileInfo_->getDuration()) : to;
    const int32_t w = std::min(duration, gop.nextKeyFrame + 2);
    for (int32_t f = gop.keyFrame; readable && f < w && running(); ++f)
      readable = one(f, (f >= gop.nextKeyFrame || f >= to ? 1 : 0) + (f < from ? 1 : 0));
    if (decoderA_) {
      Record r(kPropDrain);
      decoderA_->setProperty(r.at(4, 1).at(8, 1));
    }
    return gop.nextKeyFrame;
  }

  void runBase(Segment node) {
    TRVFilter* main = target();
    int32_t first = node.start;
    int32_t tailKey = -1;
    GopAnswer tail{};
    if (codec() == kCodecXdcam) {
      const int32_t end = node.start + node.length;
      first = std::min(end, reencodeGop(node.start, end, askGop(node.start)));
      if (failed_) return;
      // A range that ends inside a GOP: coded frames copied up to there
      // would not show the range's last pictures (a GOP's coded order is
      // not its display order); that GOP is re-encoded too.
      const int32_t duration = fileInfo_ ? static_cast<int32_t>(fileInfo_->getDuration()) : end;
      if (first < end && end < duration && askGop(end).keyFrame != end) {
        tail = askGop(end - 1);
        tailKey = std::max(first, tail.keyFrame);
      }
    }
    if (codec() == kCodecH264) {
      const GopAnswer start = askGop(node.start);
      const GopAnswer last = askGop(node.start + node.length - 1);
      // The widened range must end on a frame number too.
      const int64_t widened = int64_t{last.nextKeyFrame} - start.keyFrame;
      if (!endsOnAFrameNumber(start.keyFrame, widened) || widened > std::numeric_limits<int32_t>::max()) {
        status_ = kStatusWrongData;
        failed_ = true;
        return;
      }
      const int64_t hidden = int64_t{node.start} - start.keyFrame;
      // The first frame kept is the key frame before the range: its time
      // code is the day before's when the range starts just after midnight.
      timecode_ = wrap(int64_t{timecode_} - hidden);
      Record hide(kPropInsertPosition);
      sendTo(head_, hide.value64(hidden));
      Record duration(kPropDuration);
      sendTo(head_, duration.value64(node.length));
      node = Segment{start.keyFrame, static_cast<int32_t>(widened), 0, 0, kSegmentBase};
      first = node.start;
      Record timecode = timecodeRecord();
      sendTo(head_, timecode);
    }
    const bool pcm = audioCodec() == 0;
    const int32_t copyEnd = tailKey >= 0 ? tailKey : node.start + node.length;
    if (pcm) leadFor(first, copyEnd - first);
    for (int32_t j = first; j < copyEnd && running(); ++j) {
      Held<TRVSample> read;
      status_ = readStatus(sourceA_->read(j, read.out(), readMask()));
      if (status_ == kStatusOk && !read) status_ = kStatusReadError;
      if (status_ != kStatusOk) {
        // Ends this range; later ones still run, and the job reports it.
        if (readFailure_ == kStatusOk) readFailure_ = status_;
        return;
      }
      TRVDataSample* audio = pcm ? recutSample(read.get(), index_) : read->getAudio();
      Held<TRVDataSample> data;
      dataPart(data, read.get(), j, index_, true);
      if (!send(main, read->getVideo(), audio, data.get(), read.get(), read->getRateDenominator())) return;
    }
    if (tailKey >= 0 && running()) reencodeGop(tailKey, node.start + node.length, tail);
  }

  void runFiller(const Segment& node) {
    const bool captions = fileInfo_ && fileInfo_->getCaptions() != 0;
    for (int32_t k = 0; k < node.length && running(); ++k) {
      TRVDataSample* audio = ring_ ? recutSilence(index_) : nullptr;
      Held<TRVDataSample> data;
      if (mode_ == 2 || (mode_ == 1 && captions))
        trv::createPaddingCDPSample(data.out(), nullptr, cdpCode_, static_cast<uint16_t>(index_ & 0xFFFF));
      if (!send(encoder_, blank_, audio, data.get(), nullptr, fileInfo_ ? fileInfo_->getRateDenominator() : 1))
        return;
    }
    drain();
  }

  void runReplacement(const Segment& node) {
    const bool captions = fileInfo_ && fileInfo_->getCaptions() != 0;
    leadFor(node.sourceStart, node.sourceCount);
    for (int32_t j = node.sourceStart; j < node.sourceStart + node.sourceCount && running(); ++j) {
      Held<TRVSample> read;
      status_ = sourceB_ ? readStatus(sourceB_->read(j, read.out(), readMask())) : kStatusNotInitialized;
      if (status_ == kStatusOk && !read) status_ = kStatusReadError;
      if (status_ != kStatusOk) {
        if (readFailure_ == kStatusOk) readFailure_ = status_;
        break;
      }
      TRVDataSample* audio = ring_ ? recutSample(read.get(), index_) : read->getAudio();
      Held<TRVDataSample> data;
      dataPart(data, read.get(), j, index_, captions);
      if (!send(decoderB_, read->getVideo(), audio, data.get(), read.get(), read->getRateDenominator())) return;
    }
    drain();
  }

  void loop() override {
    const TRVStatus prepared = prepare();
    if (refusal_ != kStatusOk || prepared != kStatusOk) {
      status_ = refusal_ != kStatusOk ? refusal_ : prepared;
      failed_ = true;
    }
    for (const Segment& node : list_) {
      if (!running() || failed_) break;
      switch (node.type) {
        case kSegmentBase:
          runBase(node);
          break;
        case kSegmentFiller:
        case kSegmentLeader:
          runFiller(node);
          break;
        case kSegmentReplace:
          runReplacement(node);
          break;
        default:
          break;
      }
    }
    TRVStatus status = failed_ || readFailure_ == kStatusOk ? status_ : readFailure_;
    if (!failed_ && state_.load() == kJobStopRequested) status = kStatusOutOfRange;
    if (TRVFilter* end = target()) end->endOfStream(1, static_cast<int32_t>(status));
    finish();
  }
  void endWithoutRun(TRVStatus status) override { target()->endOfStream(1, static_cast<int32_t>(status)); }

  TRVReader* sourceA_ = nullptr;
  TRVReader* sourceB_ = nullptr;
  TRVReader* dataReader_ = nullptr;
  TRVFilter* encoder_ = nullptr;
  TRVFilter* decoderA_ = nullptr;
  TRVFilter* decoderB_ = nullptr;
  TRVFilter* head_ = nullptr;
  TRVFileInfo* fileInfo_ = nullptr;
  TRVLogger* logger_ = nullptr;
  int32_t mode_;
  uint8_t cdpCode_ = 0;
  int32_t rate_ = 0;
  uint32_t startTimecode_ = 0;
  bool drop_ = false;
  int32_t tcTimebase_ = 0;
  int64_t leader_ = 0;
  Segment base_;
  std::vector<Segment> segments_;
  std::list<Segment> list_;
  // The run.
  uint32_t timecode_ = 0;
  int32_t index_ = 0;
  TRVStatus status_ = kStatusOk;
  TRVStatus refusal_ = kStatusOk;  // a segment addSegment refused
  TRVStatus readFailure_ = kStatusOk;
  bool failed_ = false;
  uint32_t frameBytes_ = 0;
  std::vector<uint8_t> silence_;
  std::unique_ptr<trv::CircularBuffer> ring_;
  int64_t held_ = 0;  // bytes written into the ring and not yet taken
  TRVDataSample* working_ = nullptr;
  TRVDataSample* blank_ = nullptr;
};

}  // namespace

TRVStatus createTrimmer(TRVTrimmer** out, TRVReader* sourceA, TRVReader* sourceB, int32_t mode,
                        TRVReader* dataReader, TRVFilter* encoder, TRVFilter* decoderA, TRVFilter* decoderB,
                        TRVFilter* head, TRVThreadPool* pool) {
  if (!out || !sourceA || !pool || (!encoder && !head)) return kStatusWrongPointer;
  *out = new (std::nothrow)
      TrimmerImpl(sourceA, sourceB, mode, dataReader, encoder, decoderA, decoderB, head, pool);
  return *out ? kStatusOk : kStatusOutOfMemory;
}

}  // namespace vorlan::jobs
