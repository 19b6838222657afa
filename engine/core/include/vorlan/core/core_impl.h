#pragma once
// The engine object behind CreateCore. It owns the worker pool outright and
// holds counted references to the logger and the plug-in loader; it keeps
// nothing of what its operations make. Each group of operations that builds
// chains lives in a file of its own.
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <deque>
#include <vector>

#include "trv/core.h"
#include "trv/lib.h"
#include "trv/logger.h"
#include "vorlan/core/stage_makers.h"
#include "vorlan/core/thread_pool.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"

namespace vorlan::core {

class TRVCoreImpl final : public TRVCore {
 public:
  // Builds the pool, the logger for logFilePath (none for a null path) and
  // the loader for the "plugin" folder beside the engine library.
  explicit TRVCoreImpl(const wchar_t* logFilePath);
  // The same with a given plug-in folder and chain stages.
  TRVCoreImpl(const wchar_t* logFilePath, const std::string& pluginFolder, const StageMakers& stages);
  // Releases the logger, destroys the pool, then releases the loader.
  ~TRVCoreImpl() override;
  TRVCoreImpl(const TRVCoreImpl&) = delete;
  TRVCoreImpl& operator=(const TRVCoreImpl&) = delete;

  TRVStatus createFileInfo(TRVFileInfo** out, const wchar_t* path) override;
  TRVStatus createPlayer(TRVPlayer** out, TRVFilter* sink, const wchar_t* path) override;
  TRVStatus createCaptionsRenderer(TRVCaptionsRenderer** out, const wchar_t* path, TRVFilter* consumer) override;
  TRVStatus insert(TRVInserter** out, TRVFilter* sink, const wchar_t* sourcePath, const wchar_t* targetPath,
                   int32_t essenceFlags, int32_t threadCount) override;
  TRVStatus getInserter(TRVInserter** out, TRVFilter* sink, TRVFileInfo* sourceInfo, TRVReader* source,
                        const wchar_t* targetPath, int32_t essenceFlags, int32_t threadCount) override;
  TRVStatus getWavInserter(TRVInserter** out, TRVFilter* sink, const wchar_t* wavPath, const wchar_t* targetPath,
                           int32_t wavChannels, int32_t firstTargetChannel, int32_t targetStartFrame,
                           int32_t routeValue) override;
  TRVStatus getTapeCreator(TRVTapeCreator** out, TRVFilter* sink, int32_t wrapperKind, int32_t codec,
                           int32_t inputPixelFormat, const wchar_t* targetPath, bool writerFlag) override;
  TRVStatus getRewraper(TRVRewrapper** out, TRVFilter* sink, int32_t wrapperKind, int32_t constantBitRate,
                        const wchar_t* sourcePath, const wchar_t* targetPath, int32_t audioChannels,
                        int32_t audioBitsPerSample, int32_t mode, const wchar_t* secondSourcePath,
                        const int32_t* startTimecode, bool writerFlag) override;
  TRVStatus getTrimmer(TRVTrimmer** out, TRVFilter* sink, int32_t constantBitRate, const wchar_t* sourcePath,
                       const wchar_t* targetPath, const wchar_t* secondSourcePath, int32_t audioChannels,
                       int32_t audioBitsPerSample, int32_t mode, const wchar_t* secondReaderPath,
                       const int32_t* startTimecode, bool writerFlag) override;
  TRVStatus getConcatenateInserter(TRVConcatenateInserter** out, TRVFilter* sink, const wchar_t* basePath,
                                   const wchar_t* outputPath, int32_t audioChannels, int32_t operationCount,
                                   const int32_t* kinds, const int32_t* flags, const wchar_t* const* paths,
                                   const int32_t* tableA, const int32_t* tableB, const int32_t* tableC,
                                   const int32_t* tableD, int32_t operationValue, int32_t mode,
                                   const wchar_t* secondReaderPath, const int32_t* startTimecode,
                                   int32_t constantBitRate) override;
  TRVStatus createTranscoder(TRVTranscoder** out, TRVFilter* sink, int32_t wrapperKind, int32_t codec,
                             int32_t pixelFormat, int32_t audioBitsPerSample, int32_t audioChannels,
                             const wchar_t* sourcePath, const wchar_t* targetPath, int32_t threadCount,
                             bool burnIn) override;
  TRVStatus createRestriper(TRVRestriper** out, TRVFilter* sink, const wchar_t* path) override;
  TRVStatus getDPPEditor(TRVDPPInfoEditor** out, TRVBase* client, const wchar_t* path, int32_t value) override;
  TRVStatus createExtractor(TRVExtractor** out, TRVFilter* sink, const wchar_t* sourcePath, int32_t outputCount,
                            const wchar_t* const* outputPaths, const int32_t* outputChannels,
                            const int32_t* outputBitsPerSample, const int32_t* const* channelRoutes,
                            const int32_t* outputWriterKinds, bool writerFlag) override;
  TRVStatus createThumbGenerator(TRVThumbGenerator** out, const wchar_t* sourcePath) override;
  TRVStatus createInsertPlayer(TRVPlayer** out, TRVFilter* sink, const wchar_t* mainPath, const wchar_t* insertPath,
                               bool videoInsert) override;
  TRVStatus createInsertPreviewRenderer(TRVCaptionsRenderer** out, TRVCaptionsRenderer* insertRenderer,
                                        TRVCaptionsRenderer* baseRenderer, int32_t insertSourceStart,
                                        int32_t insertPosition, int32_t insertSpan) override;
  TRVStatus getCCEditor(TRVCCEditor** out, const wchar_t* path) override;
  TRVStatus createMetadataEditor(TRVMetadataEditor** out, const wchar_t* path, TRVFilter* sink) override;
  TRVStatus getLogger(TRVLogger** out) override;
  TRVStatus createStreamer(TRVStream** out, TRVFilter* sink, const char* sourceName, int32_t sourceValue,
                           int32_t pixelFormat) override;
  TRVStatus getReaderObject(TRVNDIFinder** out) override;
  TRVStatus createMisc(TRVMisc** out, const wchar_t* path) override;
  TRVStatus createReader(TRVReader** out, const wchar_t* path) override;

  // For the operation files: the services the core holds (the logger may be
  // null; the loader is null only when it could not be allocated).
  TRVLibLoader* loader() const { return loader_; }
  TRVThreadPoolImpl* pool() const { return pool_.get(); }
  TRVLogger* logger() const { return logger_; }

  // The chain-building blocks. A stage factory makes one filter instance.
  using StageFactory = std::function<TRVStatus(TRVFilter** out)>;
  // Source flags: bit value 1 the video decoder, 2 the AAC decoder.
  static constexpr int32_t kSourceVideo = 1;
  static constexpr int32_t kSourceAudio = 2;
  // One readable source for a file: the plain reader, or the GOP reader
  // around it with the decoder chain (and the tail behind the decoders).
  // On failure *out is left as the caller set it (or null).
  void buildSourceChain(TRVReader** out, const wchar_t* path, TRVFilter* tail, TRVFileInfo* fileInfo,
                        TRVReader* reader, int32_t flags);
  // count instances behind the parallel filter, or one instance for a
  // count below 2.
  TRVStatus parallelStage(TRVFilter** out, StageFactory factory, int32_t count, bool ordered);
  TRVStatus makeCSCStage(TRVFilter** out, int32_t sourceFormat, int32_t targetFormat, int32_t count, bool ordered);
  TRVStatus buildVideoEncoder(TRVFilter** out, int32_t codec, int32_t count);
  // The writer of a target file; for single-file writers it writes under a
  // temporary name and *finisher (appended behind it) puts the file in
  // place at a successful end. Both null when no writer is made.
  void makeTargetWriter(TRVFilter** writer, TRVFilter** finisher, const wchar_t* path, int32_t wrapperKind);
  // "ADD OPERATION MEMBER TO: " with each address and a blank, at INFO.
  void logMembers(const char* function, std::initializer_list<const void*> members);
  const StageMakers& stages() const { return stages_; }

 private:
  // The bitrate or analyzer filter a coded copy of codec needs in front of
  // the WAV inserter (none for others); false when it cannot be made.
  bool makeCodecFilter(jobs::Held<TRVFilter>& filter, int32_t codec, int32_t constantBitRate, bool xdcamAnalyzer);
  // The WAV inserter in front of the writer, with the source's start time
  // code; it heads the chain. False when there is none.
  bool makeWavInserterHead(jobs::Held<TRVFilter>& wavInserter, jobs::Held<TRVFilter>& head, TRVFilter* writer,
                           TRVFileInfo* info);

  // What every operation of a concatenation builds on.
  struct ConcatenateBase {
    TRVFileInfo* info;
    TRVFilter* wavInserter;
    TRVFilter* encoder;
    int32_t format;  // the base's decoded pixel format
    int32_t outputChannels;
  };
  TRVStatus concatenateOperation(const ConcatenateBase& base, int32_t kind, int32_t flags, const wchar_t* path,
                                 jobs::ConcatenateOperation* op, std::deque<jobs::Held<TRVBase>>& held);

  TRVLibLoader* loader_ = nullptr;
  std::unique_ptr<TRVThreadPoolImpl> pool_;
  TRVLogger* logger_ = nullptr;
  StageMakers stages_;
};

}  // namespace vorlan::core
