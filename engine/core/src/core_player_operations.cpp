// The core operations that build the interactive objects: the file player,
// the insert player and the live streamer, each behind its conversion and
// audio levels stages, with the player's own audio playback filter in
// front of the client's sink.
#include <string>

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

// Whether the insert's picture fits the main's: the same size, or for an
// XDCAM main file 1920 and 1440 wide in either order.
bool pictureFits(TRVFileInfo* main, TRVFileInfo* insert) {
  if (insert->getHeight() != main->getHeight()) return false;
  const int32_t a = main->getWidth(), b = insert->getWidth();
  if (a == b) return true;
  return main->getCodec() == kCodecXdcam && ((a == 1920 && b == 1440) || (a == 1440 && b == 1920));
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

TRVStatus TRVCoreImpl::createInsertPlayer(TRVPlayer** out, TRVFilter* sink, const wchar_t* mainPath,
                                          const wchar_t* insertPath, bool videoInsert) {
  if (!out || !mainPath) return kStatusWrongPointer;
  *out = nullptr;
  if (!sink) return kStatusWrongPointer;
  Held<TRVFileInfo> mainInfo;
  if (createFileInfo(mainInfo.out(), mainPath) != kStatusOk || !mainInfo) return kStatusUnsupportedFile;
  const int32_t display = displayFormat(stages_, mainInfo->getColorSpace());
  Held<TRVFilter> mainConversion;
  if (stages_.colorConversion)
    stages_.colorConversion(
        mainConversion.out(),
        stages_.decodedPixelFormat(mainInfo->getCodec(), mainInfo->getColorSpace(), mainInfo->getWrapper()), display);
  if (!mainConversion) return kStatusUnsupportedFile;
  Held<TRVReader> mainSource;
  buildSourceChain(mainSource.out(), mainPath, mainConversion.get(), mainInfo.get(), nullptr, 7);
  if (!mainSource) return kStatusUnsupportedFile;

  Held<TRVFilter> levels, wavInserter;
  if (mainInfo->getAudioChannels() != 0) {
    if (!stages_.audioLevels) return kStatusUnsupportedFile;
    const TRVStatus made =
        stages_.audioLevels(levels.out(), mainInfo->getAudioBitsPerSample() / 8, mainInfo->getAudioChannels());
    if (!levels) return made != kStatusOk ? made : kStatusUnsupportedFile;
    levels->append(sink);
    loader_->createFilter(wavInserter.out(), kFilterWavInserter);
    if (!wavInserter) return kStatusUnsupportedFile;
    Record rate(kPropFrameRate);
    wavInserter->setProperty(rate.at(4, mainInfo->getRateNumerator()).at(8, mainInfo->getRateDenominator()));
    Record timecode(kPropTimecode);
    wavInserter->setProperty(timecode.at(12, mainInfo->getTimecode()));
    Record track(kPropAudioTrack);
    wavInserter->setProperty(track.at(8, mainInfo->getAudioChannels()).at(20, mainInfo->getAudioBitsPerSample()));
  }

  Held<TRVFileInfo> insertInfo;
  Held<TRVReader> insertSource;
  if (insertPath) {
    if (createFileInfo(insertInfo.out(), insertPath) != kStatusOk || !insertInfo) return kStatusUnsupportedFile;
    Held<TRVFilter> insertConversion;
    if (videoInsert) {
      if (!pictureFits(mainInfo.get(), insertInfo.get())) return kStatusIncompatibleFiles;
      if (stages_.colorConversion)
        stages_.colorConversion(insertConversion.out(),
                                stages_.decodedPixelFormat(insertInfo->getCodec(), insertInfo->getColorSpace(),
                                                           insertInfo->getWrapper()),
                                display);
      if (!insertConversion) return kStatusUnsupportedColorSpace;
    }
    if (insertInfo->getTimebase() != mainInfo->getTimebase() ||
        insertInfo->isInterlaced() != mainInfo->isInterlaced())
      return kStatusIncompatibleFiles;
    buildSourceChain(insertSource.out(), insertPath, insertConversion.get(), insertInfo.get(), nullptr, 7);
    if (!insertSource) return kStatusUnsupportedFile;
  }

  player::InsertPlayerSetup* player = nullptr;
  if (player::createInsertPlayer(&player, pool_.get(), player::portAudioFilters(logger_)) != kStatusOk)
    return kStatusOutOfMemory;
  if (player->setMainSource(mainSource.get(), nullptr, mainInfo.get()) != kStatusOk) {
    player->release();
    return kStatusOutOfMemory;
  }
  player->setInsertSource(insertSource.get(), wavInserter.get(), insertInfo.get());
  player->setLevels(levels ? levels.get() : sink);
  *out = player;
  logMembers("TRVCoreImpl::createInsertPlayer",
             {player, mainSource.get(), insertSource.get(), wavInserter.get(), levels.get()});
  return kStatusOk;
}

TRVStatus TRVCoreImpl::createStreamer(TRVStream** out, TRVFilter* sink, const char* sourceName, int32_t sourceValue,
                                      int32_t pixelFormat) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (!sink) return kStatusWrongPointer;
  // The name and its terminating zero lie between offset 4 and the value
  // at 1028.
  constexpr size_t kNameOffset = 4, kValueOffset = 1028;
  const std::string name = sourceName ? sourceName : "";
  if (name.size() + 1 > kValueOffset - kNameOffset) return kStatusWrongData;
  Held<TRVFilter> levels;
  if (stages_.audioLevels) stages_.audioLevels(levels.out(), 2, 2);
  Held<TRVReader> live;
  loader_->createReader(live.out(), L"", kReaderLiveSource);
  if (!live) return kStatusUnsupportedFile;
  player::StreamerSetup* streamer = nullptr;
  if (player::createStreamer(&streamer, pool_.get(), {2, 2, 48000, 24000, 1001}, player::portAudioFilters(logger_)) !=
      kStatusOk)
    return kStatusOutOfMemory;
  streamer->setReader(live.get());
  streamer->setLevels(levels.get());
  streamer->setOutput(sink);
  Record logging(kPropLogger);
  streamer->setProperty(logging.at(4, logger_));
  Record format(kPropPixelFormat);
  live->setProperty(format.at(4, pixelFormat));
  Record source(kPropLiveSourceName);
  live->setProperty(source.bytes(kNameOffset, name.c_str(), name.size() + 1).at(kValueOffset, sourceValue));
  *out = streamer;
  logMembers("TRVCoreImpl::createStreamer", {streamer, live.get(), levels.get()});
  return kStatusOk;
}

}  // namespace vorlan::core
