#pragma once
// The engine object behind CreateCore. It owns the worker pool outright and
// holds counted references to the logger and the plug-in loader; it keeps
// nothing of what its operations make. Each group of operations that builds
// chains lives in a file of its own.
#include <memory>

#include "trv/core.h"
#include "trv/lib.h"
#include "trv/logger.h"
#include "vorlan/core/thread_pool.h"

namespace vorlan::core {

class TRVCoreImpl final : public TRVCore {
 public:
  // Builds the pool, the logger for logFilePath (none for a null path) and
  // the loader for the "plugin" folder beside the engine library.
  explicit TRVCoreImpl(const wchar_t* logFilePath);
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

 private:
  TRVLibLoader* loader_ = nullptr;
  std::unique_ptr<TRVThreadPoolImpl> pool_;
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::core
