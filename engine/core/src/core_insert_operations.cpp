// The core operations that overwrite part of an existing file in place:
// essence of a source file, or the sound of a WAV file, through the insert
// writer of the target's container.
#include "trv/file_info.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/core/file_kind_probe.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"

namespace vorlan::core {

using jobs::Held;
using jobs::Record;

namespace {

bool longGop(int32_t codec) { return codec == kCodecXdcam || codec == kCodecH264; }

Record rateOf(TRVFileInfo* info) {
  Record r(kPropFrameRate);
  r.at(4, info->getRateNumerator()).at(8, info->getRateDenominator());
  return r;
}

// The pictures of the source can go into the target: the same rate, the
// same height, the same width but for XDCAM's 1440 and 1920.
bool compatible(TRVFileInfo* source, TRVFileInfo* target, bool video) {
  if (source->getTimebase() != target->getTimebase()) return false;
  if (!video) return true;
  if (source->getHeight() != target->getHeight()) return false;
  const int32_t from = source->getWidth(), to = target->getWidth();
  if (from == to) return true;
  return target->getCodec() == kCodecXdcam && ((from == 1440 && to == 1920) || (from == 1920 && to == 1440));
}

// Coded frames are copied when they are what the target holds, except into
// long-GOP targets, whose GOPs are coded anew.
bool sameFormat(TRVFileInfo* source, TRVFileInfo* target) {
  return source->getCodec() == target->getCodec() && source->getQuality() == target->getQuality() &&
         source->getColorSpace() == target->getColorSpace() && source->isInterlaced() == target->isInterlaced() &&
         !longGop(target->getCodec());
}

}  // namespace

TRVStatus TRVCoreImpl::insert(TRVInserter** out, TRVFilter* sink, const wchar_t* sourcePath, const wchar_t* targetPath,
                              int32_t essenceFlags, int32_t threadCount) {
  if (!sourcePath) return kStatusWrongPointer;
  if (out) *out = nullptr;
  Held<TRVFileInfo> info;
  if (createFileInfo(info.out(), sourcePath) != kStatusOk || !info) return kStatusUnsupportedFile;
  Held<TRVReader> reader;
  if (loader_) loader_->createReader(reader.out(), sourcePath, kFileKindUnknown);
  if (!reader) return kStatusReadError;
  return getInserter(out, sink, info.get(), reader.get(), targetPath, essenceFlags, threadCount);
}

TRVStatus TRVCoreImpl::getInserter(TRVInserter** out, TRVFilter* sink, TRVFileInfo* sourceInfo, TRVReader* source,
                                   const wchar_t* targetPath, int32_t essenceFlags, int32_t threadCount) {
  if (!out || !targetPath) return kStatusWrongPointer;
  *out = nullptr;
  if (!sourceInfo || !source || !loader_) return kStatusUnsupportedFile;
  Held<TRVFileInfo> target;
  if (createFileInfo(target.out(), targetPath) != kStatusOk || !target) return kStatusUnsupportedFile;
  const bool video = (essenceFlags & kInsertVideo) != 0;
  if (!compatible(sourceInfo, target.get(), video)) return kStatusIncompatibleFiles;

  Held<TRVFilter> writer;
  loader_->createWriter(writer.out(), targetPath,
                        writerKindForFileKind(probeFileKind(targetPath), 1,
                                              video && target->getCodec() == kCodecXdcam ? 1 : 0));
  if (!writer) return kStatusUnsupportedFile;
  if (sink) writer->append(sink);
  Record targetInfo(kPropFileInfo);
  writer->setProperty(targetInfo.at(4, target.get()));

  Held<TRVFilter> audio;
  stages_.audioProcessor(audio.out(), sourceInfo->getAudioBitsPerSample() / 8, target->getAudioBitsPerSample() / 8,
                         sourceInfo->getAudioChannels(), target->getAudioChannels());
  if (!audio) return kStatusUnsupportedFile;
  Record rate = rateOf(target.get());
  audio->setProperty(rate);

  Held<TRVReader> chain;
  Held<TRVFilter> conversion, scale, encoder;
  TRVReader* reads = source;
  TRVFilter* consumer = audio.get();
  if (video && !sameFormat(sourceInfo, target.get())) {
    // Re-coded GOPs need the target's own frames around the insert, which
    // this engine does not decode yet: refused before anything is written.
    if (longGop(target->getCodec())) return kStatusNotSupportedByWrapping;
    makeCSCStage(conversion.out(),
                 stages_.decodedPixelFormat(sourceInfo->getCodec(), sourceInfo->getColorSpace(),
                                            sourceInfo->getWrapper()),
                 stages_.decodedPixelFormat(target->getCodec(), target->getColorSpace(), target->getWrapper()),
                 threadCount, true);
    if (!conversion) return kStatusUnsupportedFile;
    conversion->append(audio.get());
    buildSourceChain(chain.out(), L"", conversion.get(), sourceInfo, source, 7);
    if (!chain) return kStatusUnsupportedFile;
    buildVideoEncoder(encoder.out(), target->getCodec(), threadCount);
    if (!encoder) return kStatusUnsupportedFile;
    encoder->append(writer.get());
    Record quality(kPropCodecQuality);
    encoder->setProperty(quality.at(4, target->getQuality()).at(8, target->getCodec()).at(12, 1));
    Record geometry(kPropFrameGeometry);
    encoder->setProperty(
        geometry.at(4, target->getWidth()).at(8, target->getHeight()).at(12, target->isInterlaced()));
    encoder->setProperty(rate);
    Record format(kPropPixelFormat);
    encoder->setProperty(format.at(4, target->getColorSpace()));
    reads = chain.get();
    consumer = encoder.get();
  } else {
    if (sourceInfo->getAudioCodec() == 1 && (essenceFlags & kInsertAudio)) {
      buildSourceChain(chain.out(), L"", nullptr, sourceInfo, source, kSourceAudio);
      if (!chain) return kStatusUnsupportedFile;
      reads = chain.get();
    }
    audio->append(writer.get());
  }
  const TRVStatus status = jobs::createF2FInserter(out, pool_.get(), essenceFlags, reads, consumer);
  logMembers("TRVCoreImpl::getInserter",
             {*out, writer.get(), audio.get(), conversion.get(), chain.get(), encoder.get()});
  return status;
}

TRVStatus TRVCoreImpl::getWavInserter(TRVInserter** out, TRVFilter* sink, const wchar_t* wavPath,
                                      const wchar_t* targetPath, int32_t wavChannels, int32_t firstTargetChannel,
                                      int32_t targetStartFrame, int32_t routeValue) {
  if (!out || !wavPath || !targetPath) return kStatusWrongPointer;
  *out = nullptr;
  if (!loader_) return kStatusUnsupportedFile;
  Held<TRVFileInfo> target;
  if (createFileInfo(target.out(), targetPath) != kStatusOk || !target) return kStatusUnsupportedFile;
  Held<TRVReader> wav;
  loader_->createReader(wav.out(), wavPath, kFileKindUnknown);
  Held<TRVFilter> writer;
  loader_->createWriter(writer.out(), targetPath,
                        writerKindForFileKind(probeFileKind(targetPath), 1, target->getCodec() == kCodecXdcam ? 1 : 0));
  if (!wav || !writer) return kStatusUnsupportedFile;
  const TRVStatus status = jobs::createF2FInserter(out, pool_.get(), kInsertAudio, wav.get(), writer.get());
  if (status != kStatusOk) return status;
  Record rate = rateOf(target.get());
  wav->setProperty(rate);
  Record info(kPropFileInfo);
  info.at(4, target.get());
  wav->setProperty(info);
  writer->setProperty(info);
  Record channels(kPropAudioChannels);
  wav->setProperty(channels.at(4, wavChannels));
  Record first(kPropFirstChannel);
  wav->setProperty(first.at(4, firstTargetChannel));
  Record position(kPropInsertPosition);
  wav->setProperty(position.value64(static_cast<uint32_t>(targetStartFrame)));
  Record route(kPropAudioRoute);
  writer->setProperty(route.at(4, firstTargetChannel).at(8, trv::prop::kRouteSilence).at(12, routeValue));
  if (sink) writer->append(sink);
  logMembers("TRVCoreImpl::getWavInserter", {*out, wav.get(), writer.get()});
  return kStatusOk;
}

}  // namespace vorlan::core
