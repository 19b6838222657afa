// The core operations that build the chains of the file-producing jobs:
// transcode, rewrap, tape creation and thumbnails.
#include <cstring>

#include "trv/file_info.h"
#include "trv/identifiers.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"

namespace vorlan::core {

using jobs::Held;
using jobs::Record;

namespace {

// The record carries width at offset 4, height at 8 and the interlaced flag at 12, for example
// 1920, 1080, 1.
void sendGeometry(TRVFilter* target, TRVFileInfo* info) {
  Record r(kPropFrameGeometry);
  target->setProperty(r.at(4, info->getWidth()).at(8, info->getHeight()).at(12, info->isInterlaced()));
}

// Puts filter in front of the chain that head holds; it becomes the head.
void putInFront(Held<TRVFilter>& head, Held<TRVFilter>& filter) {
  // The old head is linked behind filter before the slot is overwritten. Filters put in front one
  // after another thus run in the reverse of the order they were added: the last one added sees
  // the samples first.
  filter->append(head.get());
  // Both filter and head own the element afterwards, so the caller can still address it when
  // something else has become the head.
  filter->addRef();
  TRVFilter* front = filter.get();
  *head.out() = front;
}

// The end of a job's chain: [finisher →] sink, behind what chain heads.
void appendTargetEnd(TRVFilter* chain, TRVFilter* finisher, TRVFilter* sink) {
  // The finisher comes before the sink, so the end of the stream passes through it first and the
  // sink hears of the end with the target already dealt with.
  if (finisher) chain->append(finisher);
  if (sink) chain->append(sink);
}

// A record the reader fills in, then passed to the consumer.
void readerToConsumer(TRVReader* reader, TRVFilter* consumer, int32_t id) {
  Record r(id);
  // The reader's status is not looked at; the consumer gets the record whether or not the reader
  // filled it.
  reader->getProperty(r);
  consumer->setProperty(r);
}

// {91}: 1 when the source was written by this system.
Record writtenBySelf(TRVFileInfo* info) {
  const char* vendor = info->getVendor();
  Record r(kPropWrittenBySelf);
  // A source without a vendor string gives 0, as the null test comes before the comparison.
  return std::move(r.at<uint8_t>(4, vendor && std::strcmp(vendor, "marloway") == 0 ? 1 : 0));
}

// The pixel format an encoder is told, asked for a target whose pictures
// the conversion delivers as `delivered`: the ProRes encoder reads the
// pictures in the layout it is told, and the conversion turns 12- and 16-bit
// RGB (little-endian A R G B words) into b64a for it; the other encoders
// take the asked format as a setting of their own.
int32_t encoderPixelFormat(int32_t codec, int32_t asked, int32_t delivered) {
  return codec == kCodecProRes ? delivered : asked;
}

}  // namespace

// True with an empty filter means that this codec needs none; false means that one was needed and
// could not be made. Callers test the result first and then whether there is a filter to put in
// front. The loader must be set.
bool TRVCoreImpl::makeCodecFilter(Held<TRVFilter>& filter, int32_t codec, int32_t constantBitRate,
                                  bool xdcamAnalyzer) {
  if (codec == kCodecProRes) {
    loader_->createFilter(filter.out(), kFilterProResBitrateFix);
  } else if (codec == kCodecJpeg2000 && constantBitRate == 0) {
    // A local copy of the pointer lets the lambda capture the loader and not this object.
    TRVLibLoader* loader = loader_;
    // The stage's status is dropped, as the test of filter at the end covers a failure. Eight
    // instances share the work, and their output stays in picture order.
    parallelStage(
        filter.out(),
        [loader](TRVFilter** one) {
          *one = nullptr;
          loader->createFilter(one, kFilterJ2kBitrate);
          return kStatusOk;
        },
        8, true);
  } else if (codec == kCodecXdcam && xdcamAnalyzer) {
    // A rewrap asks for the analyzer and a trim does not; the trim of an XDCAM source therefore
    // ends in the branch below, with no filter.
    loader_->createFilter(filter.out(), kFilterXdcamAnalyzer);
  } else {
    return true;
  }
  return static_cast<bool>(filter);
}

// Lays the base of a main chain, WAV inserter → writer. It has to run before any putInFront, which
// needs an element in head to link to.
bool TRVCoreImpl::makeWavInserterHead(Held<TRVFilter>& wavInserter, Held<TRVFilter>& head, TRVFilter* writer,
                                      TRVFileInfo* info) {
  loader_->createFilter(wavInserter.out(), kFilterWavInserter);
  if (!wavInserter) return false;
  Record timecode(kPropTimecode);
  wavInserter->setProperty(timecode.at(12, info->getTimecode()));
  wavInserter->append(writer);
  // Two holders share the inserter: head moves on as filters are put in front, while wavInserter
  // keeps pointing at this element, which a trim may need as the joining point of its re-encoded
  // frames.
  wavInserter->addRef();
  *head.out() = wavInserter.get();
  return true;
}

// With burn-in, the source chain ends in a conversion to the burn-in format, and the rest runs LUT
// → burn-in → second conversion → scale → audio → encoders → writer → finisher → sink. Without it,
// decoded pictures go straight to the second conversion, which is then the head.
TRVStatus TRVCoreImpl::createTranscoder(TRVTranscoder** out, TRVFilter* sink, int32_t wrapperKind, int32_t codec,
                                        int32_t pixelFormat, int32_t audioBitsPerSample, int32_t audioChannels,
                                        const wchar_t* sourcePath, const wchar_t* targetPath, int32_t threadCount,
                                        bool burnIn) {
  if (!out || !sourcePath || !targetPath) return kStatusWrongPointer;
  *out = nullptr;
  Held<TRVFileInfo> info;
  if (createFileInfo(info.out(), sourcePath) != kStatusOk) return kStatusUnsupportedFile;
  const int32_t sourceFormat = stages_.decodedPixelFormat(info->getCodec(), info->getColorSpace(), info->getWrapper());
  const int32_t targetFormat = stages_.decodedPixelFormat(codec, pixelFormat, wrapperKind);
  // The 0 stands for no burn-in and is not passed on: each use of this value below is under the
  // same condition.
  const int32_t burnInFormat = burnIn ? stages_.burnInPixelClass(targetFormat) : 0;

  Held<TRVFilter> firstConversion;
  if (burnIn) {
    // This is the one stage here that does not ask for ordered output; the parallel stages after
    // it do.
    makeCSCStage(firstConversion.out(), sourceFormat, burnInFormat, threadCount, false);
    if (!firstConversion) return kStatusUnsupportedFile;
    sendGeometry(firstConversion.get(), info.get());
  }
  Held<TRVReader> source;
  // Without burn-in the tail is null, which the chain building passes over.
  buildSourceChain(source.out(), sourcePath, firstConversion.get(), info.get(), nullptr, 7);
  // This also covers a missing loader, for which no source chain is made; the direct uses of
  // loader_ further down rely on it.
  if (!source) return kStatusUnsupportedFile;

  Held<TRVFilter> secondConversion;
  // The input format is whatever the stage before delivers: the burn-in format after a burn-in,
  // otherwise the decoder's own format.
  makeCSCStage(secondConversion.out(), burnIn ? burnInFormat : sourceFormat, targetFormat, threadCount, true);
  if (!secondConversion) return kStatusUnsupportedFile;
  sendGeometry(secondConversion.get(), info.get());

  Held<TRVFilter> head;
  if (burnIn) {
    auto lut = stages_.lut;
    // Half as many LUT instances again as threads, with the fraction cut off: 8 threads give 12
    // and 5 give 7. One thread gives 1, which makes a plain filter without a parallel wrapper.
    parallelStage(
        head.out(),
        [lut](TRVFilter** one) {
          *one = nullptr;
          return lut(one);
        },
        static_cast<int32_t>(threadCount * 1.5), true);
    if (!head) return kStatusUnsupportedFile;
    Held<TRVFilter> burnInFilter;
    stages_.burnIn(burnInFilter.out());
    if (!burnInFilter) return kStatusUnsupportedFile;
    head->append(burnInFilter.get());
    sendGeometry(head.get(), info.get());
    Record format(kPropPixelFormat);
    head->setProperty(format.at(4, burnInFormat));
    // The second conversion is linked only after the burn-in format has been sent, so that record
    // cannot travel on to it.
    head->append(secondConversion.get());
  } else {
    // Without burn-in the second conversion is itself the head, held by both holders.
    secondConversion->addRef();
    *head.out() = secondConversion.get();
  }

  Held<TRVFilter> scale;
  auto scaleMaker = stages_.scale;
  // Copied to locals so that the lambda carries plain numbers and no pointer to the file info.
  const int32_t width = info->getWidth(), height = info->getHeight(), interlaced = info->isInterlaced();
  parallelStage(
      scale.out(),
      [=](TRVFilter** one) {
        *one = nullptr;
        // Input and output size are the same here, so the stage starts out without a change of
        // size.
        return scaleMaker(one, width, height, width, height, targetFormat, interlaced);
      },
      threadCount, true);
  if (!scale) return kStatusUnsupportedFile;
  head->append(scale.get());

  Held<TRVFilter> audio;
  stages_.audioProcessor(audio.out(), info->getAudioBitsPerSample() / 8, audioBitsPerSample / 8,
                         info->getAudioChannels(), audioChannels);
  // Unlike in a rewrap, a missing audio processor is no error. Each append on scale goes to the
  // end of its chain, so the order of these calls is the order in which samples pass the elements.
  if (audio) scale->append(audio.get());
  Held<TRVFilter> encoder;
  buildVideoEncoder(encoder.out(), codec, threadCount);
  if (!encoder) return kStatusUnsupportedFile;
  scale->append(encoder.get());
  // The AAC and RDD 6 encoders are extras: one the loader cannot make is left out and the job goes
  // on.
  for (int32_t optional : {kCodecAac, kCodecRdd6}) {
    Held<TRVFilter> extra;
    loader_->createEncoder(extra.out(), optional);
    if (extra) scale->append(extra.get());
  }
  Held<TRVFilter> writer, finisher;
  makeTargetWriter(writer.out(), finisher.out(), targetPath, wrapperKind);
  if (!writer) return kStatusUnsupportedFile;
  scale->append(writer.get());
  appendTargetEnd(scale.get(), finisher.get(), sink);

  Record pool(kPropThreadPool);
  // The records follow after the last append, because an element linked later would not be there
  // to receive them.
  scale->setProperty(pool.at(4, static_cast<TRVThreadPool*>(pool_.get())));
  Record kind(kPropWriterKind);
  scale->setProperty(kind.at(4, wrapperKind));
  sendGeometry(scale.get(), info.get());
  Record format(kPropPixelFormat);
  // The encoder gets a format record of its own. For ProRes it names the layout the second
  // conversion delivers, for other codecs the format the caller asked for.
  encoder->setProperty(format.at(4, encoderPixelFormat(codec, pixelFormat, targetFormat)));
  Record self(kPropWrittenBySelf);
  // The pictures are encoded here, so the mark is set outright and does not depend on the source's
  // vendor as it does in a rewrap.
  writer->setProperty(self.at<uint8_t>(4, 1));
  // The job gets scale as well as head, although scale already stands in head's chain, so it can
  // address the part from the scaling on directly.
  return jobs::createTranscoder(out, info.get(), source.get(), head.get(), scale.get(), pool_.get());
}

// The pictures stay coded. The chain is built from its end towards its front, and samples pass
// [RDD 6 encoder →] [audio →] [codec filter →] WAV inserter → writer → finisher → sink.
TRVStatus TRVCoreImpl::getRewraper(TRVRewrapper** out, TRVFilter* sink, int32_t wrapperKind, int32_t constantBitRate,
                                   const wchar_t* sourcePath, const wchar_t* targetPath, int32_t audioChannels,
                                   int32_t audioBitsPerSample, int32_t mode, const wchar_t* secondSourcePath,
                                   const int32_t* startTimecode, bool writerFlag) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (!loader_) return kStatusUnsupportedFile;
  Held<TRVReader> reader;
  // The source is opened and examined before the target writer is made, so an unreadable source
  // does not get as far as preparing a target.
  loader_->createReader(reader.out(), sourcePath, kFileKindUnknown);
  if (!reader) return kStatusUnsupportedFile;
  Held<TRVFileInfo> info;
  if (createFileInfo(info.out(), sourcePath) != kStatusOk) return kStatusUnsupportedFile;
  Held<TRVFilter> writer, finisher;
  makeTargetWriter(writer.out(), finisher.out(), targetPath, wrapperKind);
  if (!writer) return kStatusUnsupportedFile;

  Held<TRVFilter> wavInserter, head;
  if (!makeWavInserterHead(wavInserter, head, writer.get(), info.get())) return kStatusAllBits;

  Held<TRVFilter> codecFilter;
  const int32_t sourceCodec = info->getCodec();
  if (!makeCodecFilter(codecFilter, sourceCodec, constantBitRate, true)) return kStatusUnsupportedFile;
  if (codecFilter) putInFront(head, codecFilter);
  // The writer is still the last element, so appending to it puts the finisher and sink at the
  // very end, whatever stands in front.
  appendTargetEnd(writer.get(), finisher.get(), sink);

  Held<TRVFilter> audio;
  // AAC sound, codec 1, skips the processor and reaches the writer still coded.
  if (info->getAudioCodec() == 0 || info->getAudioCodec() == 2) {
    // Sample sizes are passed in bytes: 24 bits become 3 and 16 become 2.
    stages_.audioProcessor(audio.out(), info->getAudioBitsPerSample() / 8, audioBitsPerSample / 8,
                           info->getAudioChannels(), audioChannels);
    if (!audio) return kStatusAllBits;
    putInFront(head, audio);
  }
  Held<TRVReader> secondReader;
  // The second source is optional: with no path, or a reader that cannot be made, the job is
  // created with a null second reader.
  if (mode == 3 && secondSourcePath) loader_->createReader(secondReader.out(), secondSourcePath, kFileKindUnknown);
  if (mode == 4) {
    Held<TRVFilter> rdd6;
    loader_->createEncoder(rdd6.out(), kCodecRdd6);
    if (!rdd6) return kStatusUnsupportedFile;
    putInFront(head, rdd6);
  }

  // The job is held in a local until the end, so *out stays null through the setup and also if the
  // creation fails.
  TRVRewrapper* job = nullptr;
  const TRVStatus status =
      jobs::createRewrapper(&job, reader.get(), mode, info->getAudioCodec(), info->getRateNumerator(),
                            info->getRateDenominator(), secondReader.get(), head.get(), pool_.get());
  if (job) {
    job->setFrameCount(static_cast<uint32_t>(info->getDuration()));
    Record colorSpace(kPropPixelFormat);
    head->setProperty(colorSpace.at(4, info->getColorSpace()));
    Record quality(kPropCodecQuality);
    head->setProperty(quality.at(4, info->getQuality()).at(8, sourceCodec).at(12, constantBitRate));
    Record rate(kPropFrameRate);
    rate.at(4, info->getRateNumerator()).at(8, info->getRateDenominator());
    head->setProperty(rate);
    // The second reader needs the frame rate only along with a start time code; otherwise it is
    // given the source's whole file info below.
    if (secondReader && startTimecode) secondReader->setProperty(rate);
    sendGeometry(head.get(), info.get());
    Record tape(kPropTapeName);
    head->setProperty(tape.at(4, info->getTapeId()));
    // Captions in the source count in mode 1 only; modes 2, 3 and 4 announce a data track in any
    // case. Mode 1 with a source without captions gives 0.
    const bool dataTrack = (info->getCaptions() != 0 && mode == 1) || mode == 2 || mode == 3 || mode == 4;
    Record data(kPropDataTrack);
    head->setProperty(data.value64(dataTrack ? 1 : 0));
    Record videoCodec(kPropVideoCodec);
    head->setProperty(videoCodec.value64(sourceCodec));
    // Colour description and HDR metadata go from the reader to the writer directly, past the
    // filters in between.
    readerToConsumer(reader.get(), writer.get(), kPropColorDescription);
    readerToConsumer(reader.get(), writer.get(), kPropHdrMetadata);
    if (secondReader) {
      if (startTimecode) {
        Record start(kPropTimecode);
        secondReader->setProperty(start.at(12, *startTimecode));
      } else {
        Record fileInfo(kPropFileInfo);
        secondReader->setProperty(fileInfo.at(4, info.get()));
      }
    }
    Record fileInfo(kPropFileInfo);
    writer->setProperty(fileInfo.at(4, info.get()));
    Record kind(kPropWriterKind);
    writer->setProperty(kind.at(4, wrapperKind));
    Record flag(kPropWriterFlag);
    writer->setProperty(flag.at<uint8_t>(4, writerFlag ? 1 : 0));
    if (sourceCodec == kCodecH264)
      for (int32_t id : {kPropCodecPrivateData, kPropMaxSampleSize, kPropBitRate, kPropGopLength})
        readerToConsumer(reader.get(), writer.get(), id);
    // Nothing is encoded anew, so the mark follows the source's vendor string.
    Record self = writtenBySelf(info.get());
    writer->setProperty(self);
  }
  // Logged even if no job was made; parts that were not needed show as zeros.
  logMembers("TRVCoreImpl::getRewraper", {job, reader.get(), codecFilter.get(), writer.get(), secondReader.get(),
                                          audio.get(), wavInserter.get()});
  *out = job;
  return status;
}

// Besides the main chain, which copies coded samples, this builds a second path, decoder →
// encoder, for the frames around the cuts. That path joins the main chain before the writer. The
// target keeps the source's wrapper, so there is no wrapper parameter.
TRVStatus TRVCoreImpl::getTrimmer(TRVTrimmer** out, TRVFilter* sink, int32_t constantBitRate,
                                  const wchar_t* sourcePath, const wchar_t* targetPath,
                                  const wchar_t* secondSourcePath, int32_t audioChannels, int32_t audioBitsPerSample,
                                  int32_t mode, const wchar_t* secondReaderPath, const int32_t* startTimecode,
                                  bool writerFlag) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (!loader_) return kStatusUnsupportedFile;
  Held<TRVReader> readerA, readerB;
  loader_->createReader(readerA.out(), sourcePath, kFileKindUnknown);
  if (!readerA) return kStatusUnsupportedFile;
  // A second source that is named must be readable, or the trim is refused; the data reader
  // further down has no such test.
  if (secondSourcePath) {
    loader_->createReader(readerB.out(), secondSourcePath, kFileKindUnknown);
    if (!readerB) return kStatusUnsupportedFile;
  }
  Held<TRVFileInfo> info, infoB;
  if (createFileInfo(info.out(), sourcePath) != kStatusOk) return kStatusUnsupportedFile;
  if (secondSourcePath && createFileInfo(infoB.out(), secondSourcePath) != kStatusOk) return kStatusUnsupportedFile;
  Held<TRVFilter> writer, finisher;
  makeTargetWriter(writer.out(), finisher.out(), targetPath, info->getWrapper());
  if (!writer) return kStatusUnsupportedFile;

  Held<TRVFilter> wavInserter, head;
  if (!makeWavInserterHead(wavInserter, head, writer.get(), info.get())) return kStatusAllBits;

  Held<TRVFilter> audio;
  // Only audio codec 0 gets a processor here, while a rewrap also gives one to codec 2. Without
  // it, the re-encoded frames have to join further down the chain.
  if (info->getAudioCodec() == 0) {
    stages_.audioProcessor(audio.out(), info->getAudioBitsPerSample() / 8, audioBitsPerSample / 8,
                           info->getAudioChannels(), audioChannels);
    if (!audio) return kStatusAllBits;
    putInFront(head, audio);
  }
  Held<TRVReader> dataReader;
  if (mode == 4) {
    Held<TRVFilter> rdd6;
    loader_->createEncoder(rdd6.out(), kCodecRdd6);
    if (!rdd6) return kStatusUnsupportedFile;
    putInFront(head, rdd6);
  }
  if (mode == 3 && secondReaderPath) loader_->createReader(dataReader.out(), secondReaderPath, kFileKindUnknown);
  const int32_t sourceCodec = info->getCodec();
  Held<TRVFilter> codecFilter;
  // The codec filter is put in front last and so becomes the head, before the RDD 6 encoder and
  // the audio processor; in a rewrap it stands behind both.
  if (!makeCodecFilter(codecFilter, sourceCodec, constantBitRate, false)) return kStatusUnsupportedFile;
  if (codecFilter) putInFront(head, codecFilter);
  appendTargetEnd(writer.get(), finisher.get(), sink);

  const bool dataTrack = (info->getCaptions() != 0 && mode == 1) || mode == 2 || mode == 3 || mode == 4;
  // These records are kept in variables because most of them are sent twice: to the main chain now
  // and again once the encoder exists.
  Record colorSpace(kPropPixelFormat);
  colorSpace.at(4, info->getColorSpace());
  Record quality(kPropCodecQuality);
  quality.at(4, info->getQuality()).at(8, sourceCodec).at(12, constantBitRate);
  Record rate(kPropFrameRate);
  rate.at(4, info->getRateNumerator()).at(8, info->getRateDenominator());
  Record geometry(kPropFrameGeometry);
  geometry.at(4, info->getWidth()).at(8, info->getHeight()).at(12, info->isInterlaced());
  Record tape(kPropTapeName);
  tape.at(4, info->getTapeId());
  Record data(kPropDataTrack);
  data.value64(dataTrack ? 1 : 0);
  Record videoCodec(kPropVideoCodec);
  videoCodec.value64(sourceCodec);
  Record fileInfo(kPropFileInfo);
  fileInfo.at(4, info.get());

  head->setProperty(colorSpace);
  head->setProperty(quality);
  if (sourceCodec == kCodecH264)
    for (int32_t id : {kPropCodecPrivateData, kPropMaxSampleSize, kPropBitRate, kPropGopLength})
      readerToConsumer(readerA.get(), writer.get(), id);
  Record self = writtenBySelf(info.get());
  writer->setProperty(self);
  head->setProperty(rate);
  // With a start time code the data reader gets the frame rate and that time code; without one it
  // gets the source's file info.
  if (dataReader) {
    if (startTimecode) {
      dataReader->setProperty(rate);
      Record start(kPropTimecode);
      dataReader->setProperty(start.at(12, *startTimecode));
    } else {
      dataReader->setProperty(fileInfo);
    }
  }
  writer->setProperty(fileInfo);
  head->setProperty(geometry);
  head->setProperty(tape);
  head->setProperty(data);
  head->setProperty(videoCodec);
  Record kind(kPropWriterKind);
  head->setProperty(kind.at(4, info->getWrapper()));

  // The re-encoding chain for the frames around the cut points.
  Held<TRVFilter> decoderA, decoderB, encoder;
  // Cutting between key frames needs decoded pictures, so a source codec without a decoder cannot
  // be trimmed.
  loader_->createDecoder(decoderA.out(), sourceCodec, info->getColorSpace());
  if (!decoderA) return kStatusUnsupportedFile;
  if (infoB) {
    loader_->createDecoder(decoderB.out(), infoB->getCodec(), infoB->getColorSpace());
    if (!decoderB) return kStatusUnsupportedFile;
  }
  loader_->createEncoder(encoder.out(), sourceCodec);
  // For JPEG 2000 alone, a missing encoder is replaced by the uncompressed one; for other codecs
  // it ends the call.
  if (!encoder && sourceCodec == kCodecJpeg2000) loader_->createEncoder(encoder.out(), kCodecUncompressed);
  if (!encoder) return kStatusUnsupportedFile;
  // Re-encoded frames join the main chain at the audio processor. Without
  // PCM audio there is none, and they join at the WAV inserter.
  encoder->append(audio ? audio.get() : wavInserter.get());
  // The encoder feeds into the main chain from the side and is not behind head, so records sent to
  // head do not reach it and it gets its own.
  for (Record* r : {&colorSpace, &quality, &rate, &geometry, &data, &videoCodec}) {
    head->setProperty(*r);
    encoder->setProperty(*r);
  }
  decoderA->append(encoder.get());
  // infoB is tested first, as it is null when the trim has a single source.
  const bool bothJpeg2000 = infoB && sourceCodec == kCodecJpeg2000 && infoB->getCodec() == kCodecJpeg2000;
  if (decoderB && !bothJpeg2000) decoderB->append(encoder.get());
  // When both sources are JPEG 2000, the encoder takes the place of the second decoder, so the
  // second source's samples enter it without being decoded first.
  if (bothJpeg2000) {
    encoder->addRef();
    *decoderB.out() = encoder.get();
  }
  readerToConsumer(readerA.get(), writer.get(), kPropColorDescription);
  readerToConsumer(readerA.get(), writer.get(), kPropHdrMetadata);
  writer->setProperty(fileInfo);
  Record flag(kPropWriterFlag);
  writer->setProperty(flag.at<uint8_t>(4, writerFlag ? 1 : 0));

  TRVTrimmer* job = nullptr;
  // The job gets the encoder and decoders beside head, so it can send a frame either through the
  // copying chain or through the re-encoding path.
  const TRVStatus status = jobs::createTrimmer(&job, readerA.get(), readerB.get(), mode, dataReader.get(),
                                               encoder.get(), decoderA.get(), decoderB.get(), head.get(), pool_.get());
  if (job) job->setProperty(fileInfo);
  logMembers("TRVCoreImpl::getTrimmer", {job, codecFilter.get(), writer.get(), wavInserter.get(), audio.get(),
                                         encoder.get(), decoderA.get()});
  *out = job;
  return status;
}

// Pictures come from outside, so there is no reader: the chain is [conversion →] encoder → writer
// → finisher → sink, and the job feeds its first element.
TRVStatus TRVCoreImpl::getTapeCreator(TRVTapeCreator** out, TRVFilter* sink, int32_t wrapperKind, int32_t codec,
                                      int32_t inputPixelFormat, const wchar_t* targetPath, bool writerFlag) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (!loader_) return kStatusUnsupportedFile;
  Held<TRVFilter> writer, finisher;
  makeTargetWriter(writer.out(), finisher.out(), targetPath, wrapperKind);
  if (!writer) return kStatusUnsupportedFile;
  Held<TRVFilter> encoder;
  // A single encoder is made for every codec, without the parallel stage a transcode uses.
  loader_->createEncoder(encoder.out(), codec);
  if (!encoder) return kStatusUnsupportedFile;
  Held<TRVFilter> conversion;
  const int32_t delivered = stages_.decodedPixelFormat(codec, inputPixelFormat, wrapperKind);
  // The status is not kept and a missing conversion is no error: the pictures then go to the
  // encoder in the input format.
  stages_.colorConversion(conversion.out(), inputPixelFormat, delivered);
  encoder->append(writer.get());
  appendTargetEnd(writer.get(), finisher.get(), sink);
  Record videoCodec(kPropVideoCodec);
  // The records are sent to the encoder before the conversion is linked in front, so the
  // conversion does not receive them.
  encoder->setProperty(videoCodec.value64(codec));
  Record kind(kPropWriterKind);
  encoder->setProperty(kind.at(4, wrapperKind));
  Record self(kPropWrittenBySelf);
  writer->setProperty(self.at<uint8_t>(4, 1));
  Record format(kPropPixelFormat);
  // Without a conversion the pictures reach the encoder as they come.
  const int32_t received = conversion ? delivered : inputPixelFormat;
  encoder->setProperty(format.at(4, encoderPixelFormat(codec, inputPixelFormat, received)));
  Record flag(kPropWriterFlag);
  encoder->setProperty(flag.at<uint8_t>(4, writerFlag ? 1 : 0));
  // A borrowed pointer: the holders above keep the element alive until the job has been created.
  TRVFilter* head = encoder.get();
  if (conversion) {
    conversion->append(encoder.get());
    head = conversion.get();
  }
  TRVTapeCreator* job = nullptr;
  const TRVStatus status = jobs::createTapeCreator(&job, head, pool_.get());
  logMembers("TRVCoreImpl::getTapeCreator", {job, conversion.get(), encoder.get(), writer.get()});
  *out = job;
  return status;
}

TRVStatus TRVCoreImpl::createThumbGenerator(TRVThumbGenerator** out, const wchar_t* sourcePath) {
  if (!out || !sourcePath) return kStatusWrongPointer;
  *out = nullptr;
  Held<TRVFileInfo> info;
  if (createFileInfo(info.out(), sourcePath) != kStatusOk) return kStatusUnsupportedFile;
  Held<TRVReader> source;
  // Only the video flag is given, so AAC sound gets no decoder.
  buildSourceChain(source.out(), sourcePath, nullptr, info.get(), nullptr, kSourceVideo);
  if (!source) return kStatusUnsupportedFile;
  Held<TRVFilter> conversion;
  // One instance is enough for single pictures; the output is BGRA with 8 bits a channel, whatever
  // the source holds.
  stages_.colorConversion(conversion.out(),
                          stages_.decodedPixelFormat(info->getCodec(), info->getColorSpace(), info->getWrapper()),
                          kPixelFormatBgra8);
  if (!conversion) return kStatusAllBits;
  sendGeometry(conversion.get(), info.get());
  Held<TRVFilter> scale;
  // Made with equal input and output size, in the format the conversion delivers.
  stages_.scale(scale.out(), info->getWidth(), info->getHeight(), info->getWidth(), info->getHeight(),
                kPixelFormatBgra8, info->isInterlaced());
  if (!scale) return kStatusAllBits;
  conversion->append(scale.get());
  // The source chain and the conversion → scale chain are handed over unlinked; joining them is up
  // to the job.
  return jobs::createThumbGenerator(out, source.get(), conversion.get());
}

}  // namespace vorlan::core
