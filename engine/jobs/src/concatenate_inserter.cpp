// The concatenate job: a new file from a range of a base file with, at base
// positions, frames of other sources inserted, base frames cut, or some of
// the base's essences replaced by a source's. Base frames go to the writer
// chain, each operation's frames through the operation's own consumer chain
// (which ends in the same writer chain), all numbered and time coded anew.
#include <algorithm>
#include <cstdint>
#include <map>
#include <new>
#include <vector>

#include "trv/file_info.h"
#include "trv/glue/captions.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/property_payloads.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"
#include "vorlan/jobs/run_once_job.h"
#include "vorlan/jobs/running_timecode.h"

namespace vorlan::jobs {
namespace {

constexpr int32_t kAllEssences = kInsertVideo | kInsertAudio | kInsertData;

struct Operation {
  int32_t kind = 0;
  int32_t sourceStart = 0;
  int32_t basePosition = 0;
  int32_t sourceCount = 0;
  int32_t baseSkip = 0;
  bool mixAudio = false;
  int32_t mask = kAllEssences;
  TRVReader* source = nullptr;
  TRVFilter* consumer = nullptr;
  TRVFileInfo* info = nullptr;
};

struct Route {
  int32_t source = 0;
  int32_t value = 0;
};

class ConcatenateInserter final : public RunOnceJob<TRVConcatenateInserter> {
 public:
  ConcatenateInserter(TRVThreadPool* pool, TRVReader* base, TRVFilter* chain, TRVFileInfo* info)
      : RunOnceJob(pool),
        cdpCode_(trv::cdpFrameRateCode(info->getRateDenominator() ? static_cast<float>(info->getRateNumerator()) /
                                                                        static_cast<float>(info->getRateDenominator())
                                                                  : 0.0f)) {
    trv::holdReference(base_, base);
    trv::holdReference(chain_, chain);
    trv::holdReference(info_, info);
  }
  ~ConcatenateInserter() override {
    trv::safeRelease(&dataReader_);
    for (Operation& op : operations_) {
      trv::safeRelease(&op.source);
      trv::safeRelease(&op.consumer);
      trv::safeRelease(&op.info);
    }
    trv::safeRelease(&chain_);
    trv::safeRelease(&base_);
    trv::safeRelease(&info_);
  }

  void setMode(int32_t mode, TRVReader* dataReader) {
    mode_ = mode;
    trv::holdReference(dataReader_, dataReader);
  }

  TRVStatus addOperation(int32_t kind, int32_t flags, TRVReader* source, TRVFilter* consumer, TRVFileInfo* info,
                         int32_t sourceStart, int32_t sourceCount, int32_t basePosition, int32_t baseSkip,
                         bool value) {
    if (!source || !consumer) return kStatusWrongPointer;
    if (sourceStart < 0 || sourceCount < 0 || basePosition < 0 || baseSkip < 0) return kStatusWrongData;
    // Every source frame, and every base frame the operation reaches, must
    // have a frame number (int32).
    constexpr int64_t kFrames = int64_t{INT32_MAX} + 1;
    if (int64_t{sourceStart} + sourceCount > kFrames || int64_t{basePosition} + sourceCount > kFrames ||
        int64_t{basePosition} + baseSkip > kFrames)
      return kStatusWrongData;
    Operation op;
    op.kind = kind;
    op.sourceStart = sourceStart;
    op.sourceCount = sourceCount;
    op.basePosition = basePosition;
    op.baseSkip = baseSkip;
    op.mixAudio = value || kind == 5;
    op.mask = kind == 4 ? (flags & kAllEssences) : kind == 5 ? 0 : kAllEssences;
    trv::holdReference(op.source, source);
    trv::holdReference(op.consumer, consumer);
    trv::holdReference(op.info, info);
    operations_.push_back(op);
    return kStatusOk;
  }

  const char* getName() override { return "cut / concatenate inserter"; }

  TRVStatus start() override {
    if (const TRVStatus refused = startRefusal(); refused != kStatusAllBits) return refused;
    int64_t frames = info_->getDuration();
    for (const Operation& op : operations_) frames += op.sourceCount - op.baseSkip;
    Record count(kPropFrameCount);
    chain_->setProperty(count.value64(frames));
    Record timecode(kPropTimecode);
    chain_->setProperty(timecode.at(4, info_->getTimebase())
                            .at(8, info_->getTcTimebase())
                            .at(12, startTimecode_)
                            .at(16, info_->getDropFlag()));
    return runLoop();
  }
  TRVStatus stop() override {
    stopProtocol();
    return kStatusOk;
  }
  TRVStatus setAudioTrack(int32_t index, int32_t channels, const int32_t* map, int32_t byteOrder,
                          int32_t bitsPerSample, int32_t trackKind) override {
    if (!idle()) return kStatusFileIsBusy;
    Record r = pcmAudioTrack(index, channels, map, byteOrder, bitsPerSample, trackKind);
    chain_->setProperty(r);
    outputChannels_ += channels;
    return kStatusOk;
  }
  TRVStatus setAudioRoute(int32_t output, int32_t source, int32_t value) override {
    routes_[output] = Route{source, value};
    return kStatusOk;
  }
  TRVStatus setStartTimecode(uint32_t frames) override {
    startTimecode_ = frames;
    return kStatusOk;
  }
  TRVStatus setBaseStart(uint32_t frame) override {
    baseStart_ = frame;
    return kStatusOk;
  }
  TRVStatus setBaseEnd(uint32_t frame) override {
    baseEnd_ = frame;
    return kStatusOk;
  }
  TRVStatus addWavFile(const wchar_t* path, int32_t wavChannel, int32_t targetChannel, int32_t startFrame,
                       int32_t length) override {
    Record r(kPropWavInsertEntry);
    return chain_->setProperty(r.at(4, wavChannel).at(8, targetChannel).at(12, length).at(16, startFrame).at(20, path));
  }
  TRVStatus setRdd6Info(TRVRDD6Info* info) override {
    if (!info) return kStatusWrongPointer;
    if (mode_ != 4) return kStatusWrongData;
    Record enable(kPropRdd6Enable);
    chain_->setProperty(enable.at<uint8_t>(4, 1));
    Record r(kPropRdd6Info);
    return chain_->setProperty(r.at(4, info));
  }

 private:
  // The routes to the writer chain, then to every operation's consumer; a
  // replacement from a file without mixing leaves the outputs past the
  // file's channels silent.
  void prepareRoutes() {
    for (const auto& [output, route] : routes_) {
      Record r(kPropAudioRoute);
      if (chain_->setProperty(r.at(4, output).at(8, route.source == -1 ? output : route.source).at(12, route.value)) !=
          kStatusOk)
        continue;
      for (const Operation& op : operations_) {
        int32_t source = route.source;
        if (op.kind == 4 && !op.mixAudio && op.info && output >= op.info->getAudioChannels() &&
            output < outputChannels_)
          source = trv::prop::kRouteSilence;
        Record each(kPropAudioRoute);
        if (op.consumer->setProperty(each.at(4, output).at(8, source).at(12, route.value)) != kStatusOk) break;
      }
    }
  }

  // The data part of output frame i by the mode; null for none.
  void dataPart(Held<TRVDataSample>& part, TRVSample* frame, int32_t i) {
    switch (mode_) {
      case 1:
        if (info_->getCaptions() == 0) break;
        if (frame->getData()) {
          frame->getData()->addRef();
          *part.out() = frame->getData();
          break;
        }
        [[fallthrough]];
      case 2:
        trv::createPaddingCDPSample(part.out(), nullptr, cdpCode_, static_cast<uint16_t>(i & 0xFFFF));
        break;
      case 3:
        if (dataReader_) {
          Held<TRVSample> data;
          if (dataReader_->read(i, data.out(), kInsertData) == kStatusOk && data && data->getData()) {
            data->getData()->addRef();
            *part.out() = data->getData();
          }
        }
        break;
      default:
        break;
    }
  }

  // A frame as it leaves: its parts (the data part by the mode), output
  // number i and the running time code.
  TRVStatus renumber(TRVSample* frame, int32_t i, Held<TRVSample>& out) {
    Held<TRVDataSample> data;
    dataPart(data, frame, i);
    return trv::createSample(out.out(), frame->getVideo(), frame->getAudio(), data.get(), frame->getExtra(),
                             frame->getType(), frame->getValue(), frame->getRateDenominator(), i,
                             static_cast<int32_t>(timecode_->next()));
  }

  // Base frames j … end − 1 to the writer chain; false when one failed.
  bool copyBase(int32_t end) {
    for (; j_ < end && running(); ++j_) {
      Held<TRVSample> read, frame;
      TRVStatus s = readStatus(base_->read(static_cast<int32_t>(j_), read.out(), kAllEssences));
      // A read that answers 0 without a frame is a read error; nothing
      // null goes on down the chain.
      if (s == kStatusOk && !read) s = kStatusReadError;
      if (s == kStatusOk) s = renumber(read.get(), i_, frame);
      if (s == kStatusOk) s = chain_->process(frame.get());
      if (s != kStatusOk) return fail(s);
      ++i_;
    }
    return true;
  }

  // The source frame with the base frame's essences that the operation
  // keeps.
  TRVStatus mix(const Operation& op, TRVSample* source, int32_t b, Held<TRVSample>& out) {
    Held<TRVSample> base;
    if (const TRVStatus s = readStatus(base_->read(b, base.out(), kAllEssences)); s != kStatusOk || !base)
      return s != kStatusOk ? s : kStatusReadError;
    const bool sourceAudio = (op.mask & kInsertAudio) || op.kind == 5;
    if (sourceAudio) {
      Record r(kPropAudioObject);
      op.consumer->setProperty(
          r.at(4, op.mixAudio && op.baseSkip == op.sourceCount ? static_cast<TRVBase*>(base->getAudio()) : nullptr));
    }
    return trv::createSample(out.out(), (op.mask & kInsertVideo) ? source->getVideo() : base->getVideo(),
                             sourceAudio ? source->getAudio() : base->getAudio(),
                             (op.mask & kInsertData) ? source->getData() : base->getData(), source->getExtra(),
                             source->getType(), source->getValue(), source->getRateDenominator(),
                             source->getFrameNumber(), source->getTimecode());
  }

  // The operation's source frames through its consumer; false when one
  // failed (12, more data wanted, is no failure).
  bool insertFrames(const Operation& op) {
    const int64_t end = int64_t{op.sourceStart} + op.sourceCount;
    for (int64_t g = op.sourceStart; g < end && running(); ++g) {
      Held<TRVSample> read, mixed, frame;
      TRVStatus s = readStatus(op.source->read(static_cast<int32_t>(g), read.out(), op.mask));
      if (s == kStatusOk && !read) s = kStatusReadError;
      TRVSample* from = read.get();
      if (s == kStatusOk && (op.kind == 4 || op.kind == 5)) {
        const int64_t b = j_ + (g - op.sourceStart);
        s = b > INT32_MAX ? kStatusWrongData : mix(op, from, static_cast<int32_t>(b), mixed);
        from = mixed.get();
      }
      if (s == kStatusOk) s = renumber(from, i_, frame);
      if (s == kStatusOk) s = op.consumer->process(frame.get());
      if (s != kStatusOk && s != kStatusNeedMoreData) return fail(s);
      ++i_;
    }
    return true;
  }

  bool fail(TRVStatus s) {
    status_ = s;
    int32_t running = kJobRunning;
    state_.compare_exchange_strong(running, kJobStopRequested);
    return false;
  }

  void loop() override {
    RunningTimecode timecode(startTimecode_, info_->getTimebase(), info_->getDropFlag() != 0);
    timecode_ = &timecode;
    prepareRoutes();
    std::stable_sort(operations_.begin(), operations_.end(),
                     [](const Operation& a, const Operation& b) { return a.basePosition < b.basePosition; });
    // Base frames are read by int32 numbers: a base range reaching past
    // them is refused rather than wrapped round into a negative cursor or
    // an end before the start, which would drop the base's tail silently.
    bool ok = baseStart_ <= uint32_t{INT32_MAX} && baseEnd_ <= uint32_t{INT32_MAX};
    if (!ok) status_ = kStatusWrongData;
    j_ = ok ? static_cast<int32_t>(baseStart_) : 0;
    for (const Operation& op : operations_) {
      if (!ok || !running()) break;
      ok = copyBase(op.basePosition);
      if (ok && op.kind != 3) ok = insertFrames(op);
      Record drain(kPropDrain);
      op.consumer->setProperty(drain.at(4, 1).at(8, 1));
      j_ += op.baseSkip;
    }
    if (ok) copyBase(static_cast<int32_t>(baseEnd_));
    // A stopped concatenation is reported as such, not as a success.
    if (status_ == kStatusOk && state_.load() == kJobStopRequested) status_ = kStatusOutOfRange;
    chain_->endOfStream(1, static_cast<int32_t>(status_));
    timecode_ = nullptr;
    finish();
  }
  void endWithoutRun(TRVStatus status) override { chain_->endOfStream(1, static_cast<int32_t>(status)); }

  TRVReader* base_ = nullptr;
  TRVFilter* chain_ = nullptr;
  TRVFileInfo* info_ = nullptr;
  TRVReader* dataReader_ = nullptr;
  std::vector<Operation> operations_;
  std::map<int32_t, Route> routes_;
  uint8_t cdpCode_;
  int32_t mode_ = 0;
  int32_t outputChannels_ = 0;
  uint32_t startTimecode_ = 0;
  uint32_t baseStart_ = 0;
  uint32_t baseEnd_ = 0;
  // The loop's cursors: base frame j, output frame i, and its status. The
  // base cursor is kept in 64 bits: cuts may take it past the last frame
  // number (2^31 - 1), after which no base frame is left to copy.
  int64_t j_ = 0;
  int32_t i_ = 0;
  TRVStatus status_ = kStatusOk;
  RunningTimecode* timecode_ = nullptr;
};

}  // namespace

TRVStatus createConcatenateInserter(TRVConcatenateInserter** out, TRVThreadPool* pool, TRVReader* base,
                                    TRVFilter* chain, TRVFileInfo* info, int32_t mode, TRVReader* dataReader,
                                    const std::vector<ConcatenateOperation>& operations) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (!pool || !base || !chain || !info) return kStatusWrongPointer;
  auto* job = new (std::nothrow) ConcatenateInserter(pool, base, chain, info);
  if (!job) return kStatusOutOfMemory;
  job->setMode(mode, dataReader);
  for (const ConcatenateOperation& op : operations) {
    if (const TRVStatus s = job->addOperation(op.kind, op.flags, op.source, op.consumer, op.info, op.sourceStart,
                                              op.sourceCount, op.basePosition, op.baseSkip, op.value);
        s != kStatusOk) {
      job->release();
      return s;
    }
  }
  *out = job;
  return kStatusOk;
}

}  // namespace vorlan::jobs
