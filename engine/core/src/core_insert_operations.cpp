// The core operations that overwrite part of an existing file in place:
// essence of a source file, or the sound of a WAV file, through the insert
// writer of the target's container; and the concatenation of a base file
// with cuts and inserts into a new file.
#include <cstring>
#include <deque>
#include <vector>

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

// The sound of the source can go into the target: the audio processor
// takes it to the target's sample width and channels, but nothing in the
// chain resamples, so a source sounding at another rate would leave every
// frame with the wrong number of samples and the sound after it shifted.
// Without sound on either side there is nothing to match.
bool soundFits(TRVFileInfo* source, TRVFileInfo* target) {
  if (source->getAudioChannels() <= 0 || target->getAudioChannels() <= 0) return true;
  return source->getAudioSampleRate() == target->getAudioSampleRate();
}

// Frames that go to the target as they are, with no stage between to
// convert anything: the base's rate, picture size and sound layout.
bool takenAsTheyAre(TRVFileInfo* source, TRVFileInfo* target) {
  return source->getTimebase() == target->getTimebase() && source->getHeight() == target->getHeight() &&
         source->getWidth() == target->getWidth() && soundFits(source, target) &&
         (source->getAudioChannels() <= 0 ||
          (source->getAudioChannels() == target->getAudioChannels() &&
           source->getAudioBitsPerSample() == target->getAudioBitsPerSample()));
}

// Coded frames are copied when they are what the target holds, except into
// long-GOP targets, whose GOPs are coded anew.
bool sameFormat(TRVFileInfo* source, TRVFileInfo* target) {
  return source->getCodec() == target->getCodec() && source->getQuality() == target->getQuality() &&
         source->getColorSpace() == target->getColorSpace() && source->isInterlaced() == target->isInterlaced() &&
         !longGop(target->getCodec());
}

void sendGeometry(TRVFilter* target, TRVFileInfo* info) {
  Record r(kPropFrameGeometry);
  target->setProperty(r.at(4, info->getWidth()).at(8, info->getHeight()).at(12, info->isInterlaced()));
}

// Puts filter in front of the chain that head holds; it becomes the head.
void putInFront(Held<TRVFilter>& head, TRVFilter* filter) {
  filter->append(head.get());
  filter->addRef();
  *head.out() = filter;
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
  if ((essenceFlags & kInsertAudio) && !soundFits(sourceInfo, target.get())) return kStatusIncompatibleFiles;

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
    makeCSCStage(conversion.out(),
                 stages_.decodedPixelFormat(sourceInfo->getCodec(), sourceInfo->getColorSpace(),
                                            sourceInfo->getWrapper()),
                 stages_.decodedPixelFormat(target->getCodec(), target->getColorSpace(), target->getWrapper()),
                 threadCount, true);
    if (!conversion) return kStatusUnsupportedFile;
    conversion->append(audio.get());
    if (target->getCodec() == kCodecXdcam) {
      // XDCAM takes 1440- and 1920-wide pictures into each other.
      if (!stages_.scale) return kStatusUnsupportedFile;
      const TRVStatus made = stages_.scale(
          scale.out(), sourceInfo->getWidth(), sourceInfo->getHeight(), target->getWidth(), target->getHeight(),
          stages_.decodedPixelFormat(target->getCodec(), target->getColorSpace(), target->getWrapper()),
          target->isInterlaced());
      if (!scale) return made != kStatusOk ? made : kStatusUnsupportedFile;
      conversion->append(scale.get());
    }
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
  TRVStatus status = kStatusOk;
  if (encoder && longGop(target->getCodec())) {
    // Re-coded GOPs of a long-GOP target take the target's own frames
    // around the insert, decoded by a chain of the target.
    Held<TRVReader> targetChain;
    buildSourceChain(targetChain.out(), targetPath, nullptr, target.get(), nullptr, 7);
    if (!targetChain) return kStatusUnsupportedFile;
    if (target->getWrapper() == kWrapperMxfOp1a) {
      Held<TRVReader> targetReader;
      loader_->createReader(targetReader.out(), targetPath, kFileKindUnknown);
      if (!targetReader) return kStatusUnsupportedFile;
      Record readerRecord(kPropSourceReader);
      writer->setProperty(readerRecord.at(4, targetReader.get()));
    }
    status = jobs::createGopInserter(out, pool_.get(), essenceFlags, reads, targetChain.get(), consumer, target.get());
  } else {
    status = jobs::createF2FInserter(out, pool_.get(), essenceFlags, reads, consumer);
  }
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

// The chain of one concatenate operation (its consumer, in front of the
// WAV inserter) and its source; 0 or the status that stops the build.
TRVStatus TRVCoreImpl::concatenateOperation(const ConcatenateBase& base, int32_t kind, int32_t flags,
                                            const wchar_t* path, jobs::ConcatenateOperation* op,
                                            std::deque<Held<TRVBase>>& held) {
  if (!path && kind == 4) return kStatusWrongPointer;
  Held<TRVReader> source;
  loader_->createReader(source.out(), path, path ? kFileKindUnknown : kFileKindNone);
  if (!source) return kStatusReadError;
  Held<TRVFilter> consumer;
  base.wavInserter->addRef();
  *consumer.out() = base.wavInserter;
  Held<TRVFileInfo> info;
  TRVFileInfo* b = base.info;
  if (path && kind == 4) {
    if (createFileInfo(info.out(), path) != kStatusOk || !info) return kStatusUnsupportedFile;
    if (info->getTimebase() != b->getTimebase() || info->getHeight() != b->getHeight())
      return kStatusIncompatibleFiles;
    if ((flags & kInsertAudio) && !soundFits(info.get(), b)) return kStatusIncompatibleFiles;
    // Pictures of the base's coding are copied; others are decoded, converted
    // and coded as the base.
    if ((flags & kInsertVideo) && !sameFormat(info.get(), b)) {
      if (info->getCodec() == kCodecXdcam) return kStatusNotSupportedByWrapping;
      base.encoder->addRef();
      *consumer.out() = base.encoder;
      const int32_t format = stages_.decodedPixelFormat(info->getCodec(), info->getColorSpace(), info->getWrapper());
      if (format != base.format) {
        Held<TRVFilter> conversion;
        stages_.colorConversion(conversion.out(), format, base.format);
        if (!conversion) return kStatusAllBits;
        putInFront(consumer, conversion.get());
      }
      Held<TRVFilter> decoder;
      loader_->createDecoder(decoder.out(), info->getCodec(), info->getColorSpace());
      if (!decoder) return kStatusDecodeFailed;
      putInFront(consumer, decoder.get());
    }
    if (flags & kInsertAudio) {
      Held<TRVFilter> audio;
      const TRVStatus s = stages_.audioProcessor(audio.out(), info->getAudioBitsPerSample() / 8,
                                                 b->getAudioBitsPerSample() / 8, info->getAudioChannels(),
                                                 base.outputChannels);
      if (!audio) return s != kStatusOk ? s : kStatusUnsupportedFile;
      putInFront(consumer, audio.get());
    }
    sendGeometry(consumer.get(), info.get());
    Record rate = rateOf(info.get());
    consumer->setProperty(rate);
    Record format(kPropPixelFormat);
    consumer->setProperty(format.at(4, info->getColorSpace()));
  } else if (kind == 1) {
    // Whole frames of a file go to the base's encoder with nothing between
    // to convert them: a file that differs from the base is refused.
    if (path) {
      if (createFileInfo(info.out(), path) != kStatusOk || !info) return kStatusUnsupportedFile;
      if (!takenAsTheyAre(info.get(), b)) return kStatusIncompatibleFiles;
    }
    base.encoder->addRef();
    *consumer.out() = base.encoder;
  } else if (kind == 5) {
    Held<TRVFilter> audio;
    const TRVStatus s =
        stages_.audioProcessor(audio.out(), b->getAudioBitsPerSample() / 8, b->getAudioBitsPerSample() / 8,
                               b->getAudioChannels(), b->getAudioChannels());
    if (!audio) return s != kStatusOk ? s : kStatusUnsupportedFile;
    putInFront(consumer, audio.get());
  }
  // A generated source makes frames of the base's layout.
  if (!path && (kind == 1 || kind == 5)) {
    Record rate = rateOf(b);
    source->setProperty(rate);
    consumer->setProperty(rate);
    Record bits(kPropBitRate);
    source->setProperty(bits.at(4, b->getAudioBitsPerSample()));
    Record geometry(kPropFrameGeometry);
    source->setProperty(geometry.at(4, b->getWidth()).at(8, b->getHeight()).at(12, b->isInterlaced()));
    Record format(kPropPixelFormat);
    source->setProperty(format.at(4, base.format));
    Record channels(kPropAudioChannels);
    source->setProperty(channels.at(4, b->getAudioChannels()));
  }
  op->kind = kind;
  op->flags = flags;
  op->source = source.get();
  op->consumer = consumer.get();
  op->info = info.get();
  held.emplace_back(source.get())->addRef();
  held.emplace_back(consumer.get())->addRef();
  if (info) held.emplace_back(info.get())->addRef();
  logMembers("TRVCoreImpl::getConcatenateInserter", {source.get(), consumer.get(), info.get()});
  return kStatusOk;
}

TRVStatus TRVCoreImpl::getConcatenateInserter(TRVConcatenateInserter** out, TRVFilter* sink, const wchar_t* basePath,
                                              const wchar_t* outputPath, int32_t audioChannels,
                                              int32_t operationCount, const int32_t* kinds, const int32_t* flags,
                                              const wchar_t* const* paths, const int32_t* tableA,
                                              const int32_t* tableB, const int32_t* tableC, const int32_t* tableD,
                                              int32_t operationValue, int32_t mode, const wchar_t* secondReaderPath,
                                              const int32_t* startTimecode, int32_t constantBitRate) {
  if (!out || !paths || !basePath) return kStatusWrongPointer;
  if (operationCount < 0) return kStatusWrongData;
  *out = nullptr;
  if (operationCount > 0 && (!kinds || !flags || !tableA || !tableB || !tableC || !tableD)) return kStatusWrongPointer;
  if (!loader_) return kStatusUnsupportedFile;
  Held<TRVFileInfo> info;
  if (createFileInfo(info.out(), basePath) != kStatusOk || !info) return kStatusUnsupportedFile;
  Held<TRVReader> reader;
  loader_->createReader(reader.out(), basePath, kFileKindUnknown);
  if (!reader) return kStatusReadError;
  // Long-GOP bases are entered mid-GOP only through a decoder of the base,
  // which this engine does not chain yet: refused before anything is made.
  if (info->getCodec() == kCodecXdcam) return kStatusNotSupportedByWrapping;
  Held<TRVFilter> writer, finisher;
  makeTargetWriter(writer.out(), finisher.out(), outputPath, info->getWrapper());
  if (!writer) return kStatusUnsupportedFile;
  Held<TRVReader> second;
  if (mode == 3 && secondReaderPath) loader_->createReader(second.out(), secondReaderPath, kFileKindUnknown);
  if (finisher) writer->append(finisher.get());
  if (sink) writer->append(sink);

  Held<TRVFilter> codecFilter, head;
  if (!makeCodecFilter(codecFilter, info->getCodec(), constantBitRate, false)) return kStatusUnsupportedFile;
  writer->addRef();
  *head.out() = writer.get();
  if (codecFilter) putInFront(head, codecFilter.get());
  Held<TRVFilter> wavInserter, afterWav;
  if (!makeWavInserterHead(wavInserter, afterWav, head.get(), info.get())) return kStatusAllBits;
  Held<TRVFilter> audio;
  const TRVStatus pending = stages_.audioProcessor(audio.out(), info->getAudioBitsPerSample() / 8,
                                                   info->getAudioBitsPerSample() / 8, info->getAudioChannels(),
                                                   audioChannels);
  if (!audio) return pending != kStatusOk ? pending : kStatusUnsupportedFile;
  audio->append(wavInserter.get());
  Held<TRVFilter> chain;
  audio->addRef();
  *chain.out() = audio.get();
  if (mode == 4) {
    Held<TRVFilter> rdd6;
    loader_->createEncoder(rdd6.out(), kCodecRdd6);
    if (!rdd6) return kStatusUnsupportedFile;
    putInFront(chain, rdd6.get());
  }
  Held<TRVFilter> encoder;
  loader_->createEncoder(encoder.out(), info->getCodec());
  if (!encoder && info->getCodec() == kCodecJpeg2000) loader_->createEncoder(encoder.out(), kCodecUncompressed);
  if (!encoder) return kStatusUnsupportedFile;
  encoder->append(wavInserter.get());

  Record baseInfo(kPropFileInfo);
  baseInfo.at(4, info.get());
  writer->setProperty(baseInfo);
  Record self(kPropWrittenBySelf);
  const char* vendor = info->getVendor();
  writer->setProperty(self.at<uint8_t>(4, vendor && std::strcmp(vendor, "marloway") == 0 ? 1 : 0));
  Record quality(kPropCodecQuality);
  quality.at(4, info->getQuality()).at(8, info->getCodec()).at(12, constantBitRate);
  Record geometry(kPropFrameGeometry);
  geometry.at(4, info->getWidth()).at(8, info->getHeight()).at(12, info->isInterlaced());
  Record rate = rateOf(info.get());
  for (TRVFilter* f : {encoder.get(), wavInserter.get()}) {
    f->setProperty(quality);
    f->setProperty(geometry);
    f->setProperty(rate);
  }
  if (second) {
    if (startTimecode) {
      second->setProperty(rate);
      Record timecode(kPropTimecode);
      second->setProperty(timecode.at(12, *startTimecode));
    } else {
      second->setProperty(baseInfo);
    }
  }
  Record colorSpace(kPropPixelFormat);
  colorSpace.at(4, info->getColorSpace());
  Record codec(kPropVideoCodec);
  codec.at(4, info->getCodec());
  for (TRVFilter* f : {encoder.get(), wavInserter.get()}) {
    f->setProperty(colorSpace);
    f->setProperty(codec);
  }
  Record dataTrack(kPropDataTrack);
  const bool data = (info->getCaptions() != 0 && mode == 1) || mode == 2 || mode == 3 || mode == 4;
  wavInserter->setProperty(dataTrack.at(4, data ? 1 : 0));
  logMembers("TRVCoreImpl::getConcatenateInserter",
             {reader.get(), writer.get(), wavInserter.get(), encoder.get(), codecFilter.get()});

  const ConcatenateBase base{info.get(), wavInserter.get(), encoder.get(),
                             stages_.decodedPixelFormat(info->getCodec(), info->getColorSpace(), info->getWrapper()),
                             audioChannels};
  std::deque<Held<TRVBase>> held;
  std::vector<jobs::ConcatenateOperation> operations(static_cast<size_t>(operationCount));
  for (int32_t i = 0; i < operationCount; ++i) {
    jobs::ConcatenateOperation& op = operations[static_cast<size_t>(i)];
    if (const TRVStatus s = concatenateOperation(base, kinds[i], flags[i], paths[i], &op, held); s != kStatusOk)
      return s;
    op.sourceStart = tableA[i];
    op.sourceCount = tableB[i];
    op.basePosition = tableC[i];
    op.baseSkip = tableD[i];
    op.value = operationValue != 0;
  }
  const TRVStatus status = jobs::createConcatenateInserter(out, pool_.get(), reader.get(), chain.get(), info.get(),
                                                           mode, second.get(), operations);
  return status != kStatusOk ? status : pending;
}

}  // namespace vorlan::core
