// The core operations that change a file's time code in place and pull
// audio channels out of a file.
#include <vector>

#include "trv/file_info.h"
#include "trv/identifiers.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/core/safe_release.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"

namespace vorlan::core {

using jobs::Held;
using jobs::Record;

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
  auto fail = [&outputs](TRVStatus status) {
    for (TRVFilter*& output : outputs) safeRelease(&output);
    return status;
  };
  for (int32_t i = 0; i < outputCount; ++i) {
    if (!outputPaths[i]) return fail(kStatusWrongPointer);
    Held<TRVFilter> writer, finisher;
    makeTargetWriter(writer.out(), finisher.out(), outputPaths[i], outputWriterKinds[i]);
    if (!writer) return fail(kStatusUnsupportedFile);
    if (finisher) writer->append(finisher.get());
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
    sink->addRef();
    outputs.push_back(sink);
  }
  TRVFilter* none = nullptr;
  TRVStatus status = jobs::createExtractor(out, pool_.get(), reads.get(), static_cast<uint32_t>(outputs.size()),
                                           outputs.empty() ? &none : outputs.data());
  if (*out) (*out)->setReadMask(2);
  fail(kStatusOk);
  return status;
}

}  // namespace vorlan::core
