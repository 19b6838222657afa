// The building blocks every chain-making operation shares: the source
// chain of a file, parallel stages, the conversion and encoder stages, the
// target writer and the log line naming a job's members.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "trv/file_info.h"
#include "trv/identifiers.h"
#include "trv/logger.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/core/safe_release.h"
#include "vorlan/core/target_file.h"
#include "vorlan/jobs/active_picture.h"
#include "vorlan/jobs/job_parts.h"

namespace vorlan::core {

using jobs::Held;
using jobs::Record;

namespace {

// Y appended at the end of the chain in slot, or Y starting it.
void extendChain(Held<TRVFilter>& chain, TRVFilter* next) {
  // A null next leaves the chain as it was, so the optional tail of a source chain needs no test
  // at the call.
  if (!next) return;
  if (chain) {
    chain->append(next);
  } else {
    // The slot gets a reference of its own beside the caller's, hence the addRef before the raw
    // pointer is stored.
    next->addRef();
    *chain.out() = next;
  }
}

}  // namespace

// With nothing to decode and no tail, *out is the plain reader; otherwise it is a GOP reader that
// is handed the file info, the plain reader and the decoder chain as properties. A failure shows
// only as a null *out. The early returns do not write to it, so the slot must be null on entry.
void TRVCoreImpl::buildSourceChain(TRVReader** out, const wchar_t* path, TRVFilter* tail, TRVFileInfo* fileInfo,
                                   TRVReader* reader, int32_t flags) {
  if (!out || !loader_) return;
  Held<TRVFileInfo> info;
  if (fileInfo) {
    // A file info or reader the caller already has is shared under a further reference instead of
    // being made a second time from path.
    fileInfo->addRef();
    *info.out() = fileInfo;
  } else if (createFileInfo(info.out(), path) != kStatusOk) {
    return;
  }
  Held<TRVReader> plain;
  if (reader) {
    reader->addRef();
    *plain.out() = reader;
  } else {
    loader_->createReader(plain.out(), path, kFileKindUnknown);
    if (!plain) return;
  }

  Held<TRVFilter> decoders;
  if (flags & kSourceVideo) {
    loader_->createDecoder(decoders.out(), info->getCodec(), info->getColorSpace());
    if (!decoders) return;
    // The chain works on the display window: coded lines above it go here.
    if (jobs::codesLinesAboveDisplay(info->getCodec())) {
      Held<TRVFilter> active;
      jobs::createActivePictureFilter(active.out(), info->getHeight());
      if (!active) return;
      extendChain(decoders, active.get());
    }
  }
  // Audio codec 1 is AAC, the one sound coding that gets a decoder here; other sound leaves the
  // reader as it is stored.
  if ((flags & kSourceAudio) && info->getAudioCodec() == 1) {
    Held<TRVFilter> aac;
    loader_->createDecoder(aac.out(), kCodecAac, -1);
    if (!aac) return;
    Record offset(kPropStartOffset);
    // Going through uint32_t fills the upper 32 bits with zeros instead of the sign: an offset of
    // -1 would arrive as 4294967295.
    aac->setProperty(offset.value64(static_cast<int64_t>(static_cast<uint32_t>(info->getStartOffset()))));
    for (int32_t i = 0; i < info->getAudioTracks(); ++i) {
      // The rate is the same for every track, so at a rate other than 48000 the loop ends on its
      // first turn and no track record is sent.
      if (info->getAudioSampleRate() != 48000) break;
      Record track(kPropAudioTrack);
      // The track index at offset 4 is the question to the reader; the same record, with the
      // reader's answer in it, then goes to the decoder.
      track.at(4, i);
      // A listed track the reader leaves out (a sound coding it does not
      // deliver) has no record for the decoder.
      if (plain->getProperty(track) != kStatusOk) continue;
      aac->setProperty(track);
    }
    extendChain(decoders, aac.get());
  }
  extendChain(decoders, tail);
  // Neither a decoder nor a tail was added, so there is nothing for a GOP reader to drive and the
  // caller gets the plain reader.
  if (!decoders) {
    plain->addRef();
    *out = plain.get();
    return;
  }
  const int32_t codec = info->getCodec();
  if (codec == kCodecH264 || codec == kCodecHevc) {
    // MP4 and MOV usually keep the parameter sets in the sample description rather than among the
    // samples, so the decoder is given them from the reader.
    if (info->getWrapper() == kWrapperMp4 || info->getWrapper() == kWrapperMov) {
      Record parameterSets(kPropCodecPrivateData);
      plain->getProperty(parameterSets);
      decoders->setProperty(parameterSets);
    }
    Record format(kPropPixelFormat);
    decoders->setProperty(format.at(4, info->getColorSpace()));
  }
  *out = nullptr;
  // The path is empty because this reader takes its samples from the plain reader, handed over
  // below.
  loader_->createReader(out, L"", kReaderGop);
  if (!*out) return;
  Record rate(kPropFrameRate);
  decoders->setProperty(rate.at(4, info->getRateNumerator()).at(8, info->getRateDenominator()));
  Record geometry(kPropFrameGeometry);
  decoders->setProperty(geometry.at(4, info->getWidth()).at(8, info->getHeight()).at(12, info->isInterlaced()));
  Record fileInfoRecord(kPropFileInfo);
  (*out)->setProperty(fileInfoRecord.at(4, info.get()));
  Record readerRecord(kPropSourceReader);
  (*out)->setProperty(readerRecord.at(4, plain.get()));
  Record chainRecord(kPropDecoderChain);
  (*out)->setProperty(chainRecord.at(4, decoders.get()));
  // The layout of the decoded pictures, for the black ones of frames that
  // have no picture of their own (a picture's lead-in).
  if (stages_.decodedPixelFormat) {
    Record pictures(kPropPixelFormat);
    (*out)->setProperty(
        pictures.at(4, stages_.decodedPixelFormat(info->getCodec(), info->getColorSpace(), info->getWrapper())));
  }
}

// Below two instances the factory's own filter is the stage and ordered has no effect. From two
// on, count workers are made first and then handed to a parallel filter; if one of them or the
// parallel filter fails, all workers are released and *out stays null.
TRVStatus TRVCoreImpl::parallelStage(TRVFilter** out, StageFactory factory, int32_t count, bool ordered) {
  if (!out) return kStatusWrongPointer;
  // *out is not cleared before this call, so a factory has to null its slot itself before it tries
  // to fill it.
  if (count < 2) return factory(out);
  *out = nullptr;
  std::vector<TRVFilter*> instances(static_cast<size_t>(count), nullptr);
  auto releaseAll = [&instances] {
    for (TRVFilter*& instance : instances) safeRelease(&instance);
  };
  for (TRVFilter*& instance : instances) {
    const TRVStatus status = factory(&instance);
    // The pointer decides, not the status: a factory may answer kStatusOk and still have made
    // nothing. Callers therefore have to test the stage they get as well.
    if (!instance) {
      releaseAll();
      return status;
    }
  }
  if (loader_) loader_->createFilter(out, kFilterParallel);
  if (!*out) {
    releaseAll();
    return kStatusAllBits;
  }
  if (ordered) {
    Record r(kPropParallelOrdered);
    (*out)->setProperty(r.at<uint8_t>(4, 1));
  }
  for (TRVFilter* instance : instances) {
    Record r(kPropParallelWorker);
    (*out)->setProperty(r.at(4, instance));
  }
  // The references from the factory end here; after this only what the parallel filter holds keeps
  // the workers alive.
  releaseAll();
  return kStatusOk;
}

TRVStatus TRVCoreImpl::makeCSCStage(TRVFilter** out, int32_t sourceFormat, int32_t targetFormat, int32_t count,
                                    bool ordered) {
  // The maker is copied to a local so that the lambda captures the function and not this object.
  auto make = stages_.colorConversion;
  return parallelStage(
      out,
      [make, sourceFormat, targetFormat](TRVFilter** one) {
        *one = nullptr;
        return make ? make(one, sourceFormat, targetFormat) : kStatusAllBits;
      },
      count, ordered);
}

TRVStatus TRVCoreImpl::buildVideoEncoder(TRVFilter** out, int32_t codec, int32_t count) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (!loader_) return kStatusNotInitialized;
  TRVLibLoader* loader = loader_;
  // ProRes and DNxHD/DNxHR code each picture on its own, so several encoders can work side by side
  // with their output kept in order. The other codecs get a single encoder.
  if (codec != kCodecProRes && codec != kCodecDnxhd && codec != kCodecDnxhr) return loader->createEncoder(out, codec);
  return parallelStage(
      out,
      [loader, codec](TRVFilter** one) {
        *one = nullptr;
        loader->createEncoder(one, codec);
        return kStatusOk;
      },
      count, true);
}

// A non-null *writer is the sign of success. *finisher stays null for sequences, which is no
// failure, so callers append it only if it is there.
void TRVCoreImpl::makeTargetWriter(TRVFilter** writer, TRVFilter** finisher, const wchar_t* path,
                                   int32_t wrapperKind) {
  *writer = nullptr;
  *finisher = nullptr;
  if (!loader_ || !path) return;
  if (writesClipFolder(wrapperKind)) {
    // The writer makes the clip's folder at its first sample; the reaper
    // takes it away with the partial files only when this job makes it.
    std::error_code unreadable;
    // symlink_status does not follow links, so a link at the path counts as already there even if
    // its target is missing.
    const bool folderMade = !std::filesystem::exists(std::filesystem::symlink_status(pathToUtf8(path), unreadable));
    loader_->createWriter(writer, path, wrapperKind);
    // A writer whose finisher could not be made is given up, so callers need to test the writer
    // only.
    if (*writer && createClipFinisher(finisher, path, folderMade) != kStatusOk) safeRelease(writer);
    return;
  }
  // A sequence is written straight to its path, without a temporary target or a finisher.
  if (!writesSingleFile(wrapperKind)) {
    if (prepareSequenceFolder(path, wrapperKind)) loader_->createWriter(writer, path, wrapperKind);
    return;
  }
  // The writer only ever sees the temporary path; the finisher knows both paths.
  const std::wstring temporary = temporaryTargetPath(path);
  loader_->createWriter(writer, temporary.c_str(), wrapperKind);
  if (*writer && createTargetFinisher(finisher, temporary, path) != kStatusOk) safeRelease(writer);
}

void TRVCoreImpl::logMembers(const char* function, std::initializer_list<const void*> members) {
  if (!logger_) return;
  std::string text = "ADD OPERATION MEMBER TO: ";
  for (const void* member : members) {
    char address[32];
    // A null member is printed as sixteen zeros, so an absent part keeps its place in the line.
    std::snprintf(address, sizeof(address), "%016" PRIXPTR " ", reinterpret_cast<uintptr_t>(member));
    text += address;
  }
  // The function name is the caller's, while the line number is that of this call.
  logger_->log(kLogInfo, text.c_str(), this, function, __LINE__);
}

}  // namespace vorlan::core
