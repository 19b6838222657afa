// The core operations that build the interactive objects: the file player,
// the insert player and the live streamer, each behind its conversion and
// audio levels stages, with the player's own audio playback filter in
// front of the client's sink.
#include "trv/file_info.h"
#include "trv/identifiers.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/player/players.h"

namespace vorlan::core {

using jobs::Held;
using jobs::Record;

namespace {

// The format in which the players show pictures of a colour space.
int32_t displayFormat(const StageMakers& stages, int32_t colorSpace) {
  const int32_t format = stages.displayPixelFormat ? stages.displayPixelFormat(colorSpace) : colorSpace;
  return format == kPixelFormatYuv12 ? kPixelFormatYuv8 : format;
}

}  // namespace

TRVStatus TRVCoreImpl::createPlayer(TRVPlayer** out, TRVFilter* sink, const wchar_t* path) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (!sink || !path) return kStatusWrongPointer;
  Held<TRVFileInfo> info;
  const TRVStatus infoStatus = createFileInfo(info.out(), path);
  if (!info) return infoStatus != kStatusOk ? infoStatus : kStatusUnsupportedFile;
  const int32_t codec = info->getCodec();
  Held<TRVFilter> conversion;
  if (stages_.colorConversion)
    stages_.colorConversion(conversion.out(),
                            stages_.decodedPixelFormat(codec, info->getColorSpace(), info->getWrapper()),
                            displayFormat(stages_, info->getColorSpace()));
  if (!conversion) return kStatusUnsupportedFile;
  Held<TRVFilter> levels;
  if (info->getAudioChannels() != 0 && stages_.audioLevels) {
    stages_.audioLevels(levels.out(), info->getAudioBitsPerSample() / 8, info->getAudioChannels());
    if (levels) conversion->append(levels.get());
  }
  Held<TRVReader> source;
  buildSourceChain(source.out(), path, nullptr, info.get(), nullptr, codec == kCodecNoVideo ? 6 : 7);
  if (!source) return kStatusUnsupportedFile;
  if (info->getWrapper() == kWrapperR3d) {
    Record resolution(kPropDecodeResolution);
    source->setProperty(resolution.at(4, 16));
  }
  Held<TRVReader> reverse;
  loader_->createReader(reverse.out(), L"", kReaderReverse);
  if (reverse && (codec == kCodecH264 || codec == kCodecXdcam || info->getAudioCodec() == 1)) {
    Record sourceRecord(kPropSourceReader);
    reverse->setProperty(sourceRecord.at(4, source.get()));
    Record offset(kPropStartOffset);
    reverse->setProperty(offset.at(4, info->getStartOffset()));
    reverse->addRef();
    *source.out() = reverse.get();
  }
  const TRVStatus made = player::createFilePlayer(out, info.get(), source.get(), conversion.get(), sink,
                                                  player::portAudioFilters(logger_));
  if (made != kStatusOk) return made == kStatusWrongPointer ? kStatusWrongPointer : kStatusOutOfMemory;
  Record rate(kPropFrameRate);
  conversion->setProperty(rate.at(4, info->getRateNumerator()).at(8, info->getRateDenominator()));
  Record geometry(kPropFrameGeometry);
  conversion->setProperty(geometry.at(4, info->getWidth()).at(8, info->getHeight()).at(12, info->isInterlaced()));
  logMembers("TRVCoreImpl::createPlayer", {*out, source.get(), conversion.get(), levels.get()});
  return kStatusOk;
}

}  // namespace vorlan::core
