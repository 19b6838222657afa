// The core operations that change a file's time code in place and pull
// audio channels out of a file.
#include <new>
#include <vector>

#include "trv/file_info.h"
#include "trv/glue/chain_filter.h"
#include "trv/identifiers.h"
#include "trv/status.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/core/safe_release.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"

namespace vorlan::core {

using jobs::Held;
using jobs::Record;

namespace {

// The last element of one extraction output, behind its writer (and the
// writer's finisher): it keeps the status with which the output's end came
// through, where a writer or finisher that failed has put its failure.
class OutputEnd final : public trv::ChainFilter {
 public:
  OutputEnd() : ChainFilter(trv::ChainAnswers{}) {}
  const char* getName() override { return "extraction output end"; }
  TRVStatus process(TRVSample*) override { return kStatusOk; }
  TRVStatus endOfStream(int32_t, int32_t status) override {
    ended_ = true;
    status_ = static_cast<TRVStatus>(status);
    return kStatusOk;
  }
  // The end status of the run now ending; an end that never came through
  // the writer is a write that did not finish. Ready for the next run.
  TRVStatus takeEnd() {
    const TRVStatus status = ended_ ? status_ : kStatusWriteError;
    ended_ = false;
    status_ = kStatusOk;
    return status;
  }

 private:
  bool ended_ = false;
  TRVStatus status_ = kStatusOk;
};

// In front of the tool's sink, the last output: the job ends every output
// with its own status, so a success reaches the sink only when every writer
// also ended with one; otherwise the first output's failure does.
class ExtractionSinkEnd final : public trv::ChainFilter {
 public:
  ExtractionSinkEnd(TRVFilter* sink, std::vector<OutputEnd*> ends)
      : ChainFilter(trv::ChainAnswers{.setPropertyAnswersNext = true}), ends_(std::move(ends)) {
    for (OutputEnd* end : ends_) end->addRef();
    append(sink);
  }
  const char* getName() override { return "extraction sink end"; }
  TRVStatus getProperty(TRVProperty* record) override {
    return next() ? next()->getProperty(record) : kStatusOk;
  }
  TRVStatus process(TRVSample* sample) override { return next() ? next()->process(sample) : kStatusOk; }
  TRVStatus endOfStream(int32_t flag, int32_t status) override {
    TRVStatus final = static_cast<TRVStatus>(status);
    for (OutputEnd* end : ends_) {
      const TRVStatus output = end->takeEnd();
      if (trv::isSuccessStatus(final) && !trv::isSuccessStatus(output)) final = output;
    }
    return passEndOfStream(flag, static_cast<int32_t>(final));
  }

 private:
  ~ExtractionSinkEnd() override {
    for (OutputEnd*& end : ends_) core::safeRelease(&end);
  }

  std::vector<OutputEnd*> ends_;
};

}  // namespace

TRVStatus TRVCoreImpl::createRestriper(TRVRestriper** out, TRVFilter* sink, const wchar_t* path) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  Held<TRVFileInfo> info;
  if (const TRVStatus status = createFileInfo(info.out(), path); status != kStatusOk) return status;
  Held<TRVFilter> restriper;
  if (loader_) loader_->createRestriper(restriper.out(), path, info->getWrapper());
  if (!restriper) return kStatusUnsupportedFile;
  if (sink) restriper->append(sink);
  Record fileInfo(kPropFileInfo);
  restriper->setProperty(fileInfo.at(4, info.get()));
  return jobs::createRestriper(out, restriper.get(), pool_.get(), static_cast<uint32_t>(info->getDuration()));
}

TRVStatus TRVCoreImpl::createExtractor(TRVExtractor** out, TRVFilter* sink, const wchar_t* sourcePath,
                                       int32_t outputCount, const wchar_t* const* outputPaths,
                                       const int32_t* outputChannels, const int32_t* outputBitsPerSample,
                                       const int32_t* const* channelRoutes, const int32_t* outputWriterKinds,
                                       bool writerFlag) {
  if (!out || !sourcePath || !outputPaths) return kStatusWrongPointer;
  *out = nullptr;
  if (outputCount > 0 && (!outputChannels || !outputBitsPerSample || !channelRoutes || !outputWriterKinds))
    return kStatusWrongPointer;
  Held<TRVFileInfo> info;
  if (createFileInfo(info.out(), sourcePath) != kStatusOk) return kStatusUnsupportedFile;
  Held<TRVReader> reader;
  if (loader_) loader_->createReader(reader.out(), sourcePath, kFileKindUnknown);
  if (!reader) return kStatusUnsupportedFile;
  if (reader->open(sourcePath) != kStatusOk) return kStatusUnsupportedFile;
  // Coded (AAC) sound is decoded before it is routed, as for a transcode.
  Held<TRVReader> reads;
  if (info->getAudioCodec() == 1) {
    buildSourceChain(reads.out(), L"", nullptr, info.get(), reader.get(), kSourceAudio);
    if (!reads) return kStatusUnsupportedFile;
  } else {
    reader->addRef();
    *reads.out() = reader.get();
  }

  std::vector<TRVFilter*> outputs;
  std::vector<OutputEnd*> ends;
  auto fail = [&outputs, &ends](TRVStatus status) {
    for (TRVFilter*& output : outputs) safeRelease(&output);
    for (OutputEnd*& end : ends) core::safeRelease(&end);
    return status;
  };
  for (int32_t i = 0; i < outputCount; ++i) {
    if (!outputPaths[i]) return fail(kStatusWrongPointer);
    Held<TRVFilter> writer, finisher;
    makeTargetWriter(writer.out(), finisher.out(), outputPaths[i], outputWriterKinds[i]);
    if (!writer) return fail(kStatusUnsupportedFile);
    if (finisher) writer->append(finisher.get());
    auto* end = new (std::nothrow) OutputEnd;
    if (!end) return fail(kStatusOutOfMemory);
    ends.push_back(end);
    writer->append(end);
    TRVFilter* audio = nullptr;
    stages_.audioProcessor(&audio, info->getAudioBitsPerSample() / 8, outputBitsPerSample[i] / 8,
                           info->getAudioChannels(), outputChannels[i]);
    if (!audio) return fail(kStatusUnsupportedFile);
    outputs.push_back(audio);
    audio->append(writer.get());
    Record track(kPropAudioTrack);
    audio->setProperty(track.at(8, outputChannels[i]).at(20, outputBitsPerSample[i] / 8));
    for (int32_t j = 0; j < outputChannels[i]; ++j) {
      Record route(kPropAudioRoute);
      audio->setProperty(route.at(4, j).at(8, channelRoutes[i] ? channelRoutes[i][j] : trv::prop::kRouteSilence));
    }
    Record flag(kPropWriterFlag);
    writer->setProperty(flag.at<uint8_t>(4, writerFlag ? 1 : 0));
  }
  if (sink) {
    auto* last = new (std::nothrow) ExtractionSinkEnd(sink, ends);
    if (!last) return fail(kStatusOutOfMemory);
    outputs.push_back(last);
  }
  TRVFilter* none = nullptr;
  TRVStatus status = jobs::createExtractor(out, pool_.get(), reads.get(), static_cast<uint32_t>(outputs.size()),
                                           outputs.empty() ? &none : outputs.data());
  if (*out) (*out)->setReadMask(2);
  fail(kStatusOk);
  return status;
}

}  // namespace vorlan::core
