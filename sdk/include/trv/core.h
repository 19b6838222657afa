// The engine object (TRVCore) and the engine library's two exports.
#pragma once

#include "trv/base.h"

// Forward declarations are enough because the class below passes these types only by pointer. Code
// that calls a method on a result, even release(), must include the header that defines its type.
class TRVFileInfo;
class TRVFilter;
class TRVReader;
class TRVMisc;
class TRVLogger;
class TRVNDIFinder;
class TRVPlayer;
class TRVStream;
class TRVCaptionsRenderer;
class TRVCCEditor;
class TRVDPPInfoEditor;
class TRVInserter;
class TRVTapeCreator;
class TRVRewrapper;
class TRVTrimmer;
class TRVConcatenateInserter;
class TRVTranscoder;
class TRVRestriper;
class TRVExtractor;
class TRVThumbGenerator;
class TRVMetadataEditor;

// Made only by CreateCore and destroyed only by DestroyCore; not counted.
// Object results come back through the out pointer with one reference.
class TRVCore {
 public:
  // The TRVFileInfo made here is the type getInserter takes as sourceInfo.
  virtual TRVStatus createFileInfo(TRVFileInfo** out, const wchar_t* path) = 0;  // slot 0
  virtual TRVStatus createPlayer(TRVPlayer** out, TRVFilter* sink,
                                 const wchar_t* path) = 0;  // slot 1
  // The filter comes after the path here and in createMetadataEditor, while createPlayer and
  // createRestriper take it before the path.
  virtual TRVStatus createCaptionsRenderer(TRVCaptionsRenderer** out, const wchar_t* path,
                                           TRVFilter* consumer) = 0;  // slot 2
  // Source and target paths have the same type, so swapping them still compiles; the source comes
  // first.
  virtual TRVStatus insert(TRVInserter** out, TRVFilter* sink, const wchar_t* sourcePath,
                           const wchar_t* targetPath, int32_t essenceFlags,
                           int32_t threadCount) = 0;  // slot 3
  // Takes the source as a TRVFileInfo and a TRVReader where insert takes a path; the remaining
  // parameters match.
  virtual TRVStatus getInserter(TRVInserter** out, TRVFilter* sink, TRVFileInfo* sourceInfo,
                                TRVReader* source, const wchar_t* targetPath,
                                int32_t essenceFlags, int32_t threadCount) = 0;  // slot 4
  // Four int32_t values in a row: the compiler can't catch a wrong order, so check each call
  // against this list.
  virtual TRVStatus getWavInserter(TRVInserter** out, TRVFilter* sink, const wchar_t* wavPath,
                                   const wchar_t* targetPath, int32_t wavChannels,
                                   int32_t firstTargetChannel, int32_t targetStartFrame,
                                   int32_t routeValue) = 0;  // slot 5
  virtual TRVStatus getTapeCreator(TRVTapeCreator** out, TRVFilter* sink, int32_t wrapperKind,
                                   int32_t codec, int32_t inputPixelFormat,
                                   const wchar_t* targetPath, bool writerFlag) = 0;  // slot 6
  virtual TRVStatus getRewraper(TRVRewrapper** out, TRVFilter* sink, int32_t wrapperKind,
                                int32_t constantBitRate, const wchar_t* sourcePath,
                                const wchar_t* targetPath, int32_t audioChannels,
                                int32_t audioBitsPerSample, int32_t mode,
                                const wchar_t* secondSourcePath, const int32_t* startTimecode,
                                bool writerFlag) = 0;  // slot 7
  // Unlike getRewraper there is no wrapperKind, and secondSourcePath comes before the audio
  // values. secondReaderPath is a separate, third source-side path.
  virtual TRVStatus getTrimmer(TRVTrimmer** out, TRVFilter* sink, int32_t constantBitRate,
                               const wchar_t* sourcePath, const wchar_t* targetPath,
                               const wchar_t* secondSourcePath, int32_t audioChannels,
                               int32_t audioBitsPerSample, int32_t mode,
                               const wchar_t* secondReaderPath, const int32_t* startTimecode,
                               bool writerFlag) = 0;  // slot 8
  // operationCount is the only operation count passed with the arrays, which carry no length of
  // their own. constantBitRate comes last here but directly after the sink in getTrimmer.
  virtual TRVStatus getConcatenateInserter(
      TRVConcatenateInserter** out, TRVFilter* sink, const wchar_t* basePath,
      const wchar_t* outputPath, int32_t audioChannels, int32_t operationCount,
      const int32_t* kinds, const int32_t* flags, const wchar_t* const* paths,
      const int32_t* tableA, const int32_t* tableB, const int32_t* tableC, const int32_t* tableD,
      int32_t operationValue, int32_t mode, const wchar_t* secondReaderPath,
      const int32_t* startTimecode, int32_t constantBitRate) = 0;  // slot 9
  // Bits per sample come before channels, the reverse of getRewraper and getTrimmer: 8 channels of
  // 24 bits are passed as 24, 8 here and as 8, 24 there.
  virtual TRVStatus createTranscoder(TRVTranscoder** out, TRVFilter* sink, int32_t wrapperKind,
                                     int32_t codec, int32_t pixelFormat,
                                     int32_t audioBitsPerSample, int32_t audioChannels,
                                     const wchar_t* sourcePath, const wchar_t* targetPath,
                                     int32_t threadCount, bool burnIn) = 0;  // slot 10
  virtual TRVStatus createRestriper(TRVRestriper** out, TRVFilter* sink,
                                    const wchar_t* path) = 0;  // slot 11
  // The status returned here is the only one the editing path gives, since the editor's setters
  // and commit() return void.
  virtual TRVStatus getDPPEditor(TRVDPPInfoEditor** out, TRVBase* client, const wchar_t* path,
                                 int32_t value) = 0;  // slot 12
  // channelRoutes is an array of arrays, and no separate length is passed for the inner ones.
  virtual TRVStatus createExtractor(TRVExtractor** out, TRVFilter* sink,
                                    const wchar_t* sourcePath, int32_t outputCount,
                                    const wchar_t* const* outputPaths,
                                    const int32_t* outputChannels,
                                    const int32_t* outputBitsPerSample,
                                    const int32_t* const* channelRoutes,
                                    const int32_t* outputWriterKinds,
                                    bool writerFlag) = 0;  // slot 13
  virtual TRVStatus createThumbGenerator(TRVThumbGenerator** out,
                                         const wchar_t* sourcePath) = 0;  // slot 14
  // Main path first, insert path second; createInsertPreviewRenderer takes the insert side first,
  // and in both calls a swap still compiles.
  virtual TRVStatus createInsertPlayer(TRVPlayer** out, TRVFilter* sink, const wchar_t* mainPath,
                                       const wchar_t* insertPath,
                                       bool videoInsert) = 0;  // slot 15
  // Inputs and result share one interface, so a combined renderer can itself be passed in as
  // either input.
  virtual TRVStatus createInsertPreviewRenderer(TRVCaptionsRenderer** out,
                                                TRVCaptionsRenderer* insertRenderer,
                                                TRVCaptionsRenderer* baseRenderer,
                                                int32_t insertSourceStart, int32_t insertPosition,
                                                int32_t insertSpan) = 0;  // slot 16
  // Needs a TRVCCEditor* variable: although the editor derives from TRVCaptionsRenderer, a pointer
  // to a base pointer doesn't convert.
  virtual TRVStatus getCCEditor(TRVCCEditor** out, const wchar_t* path) = 0;  // slot 17
  virtual TRVStatus createMetadataEditor(TRVMetadataEditor** out, const wchar_t* path,
                                         TRVFilter* sink) = 0;  // slot 18
  virtual TRVStatus getLogger(TRVLogger** out) = 0;             // slot 19
  // sourceName is a narrow string, unlike the wide paths elsewhere in this class.
  virtual TRVStatus createStreamer(TRVStream** out, TRVFilter* sink, const char* sourceName,
                                   int32_t sourceValue, int32_t pixelFormat) = 0;  // slot 20
  // Despite its name this gives a TRVNDIFinder; a TRVReader comes from createReader.
  virtual TRVStatus getReaderObject(TRVNDIFinder** out) = 0;                    // slot 21
  virtual TRVStatus createMisc(TRVMisc** out, const wchar_t* path) = 0;         // slot 22
  virtual TRVStatus createReader(TRVReader** out, const wchar_t* path) = 0;     // slot 23
  // Under the Itanium C++ ABI a virtual destructor fills two table entries, so declaring it last
  // keeps slots 0 to 23 in place. Being public, it lets a plain delete compile, so callers
  // themselves must keep to DestroyCore.
  virtual ~TRVCore() = default;                                                 // slot 24
};

// Engine exports (C linkage, by name). CreateCore answers 0xFFFFFFFF on
// success and 0 when the core could not be allocated; callers test *out.
extern "C" {
// A lookup by name checks no types, so this signature must match the export exactly. The result
// isn't a TRVStatus: read as a signed number, success is -1.
typedef uint32_t (*TRVCreateCoreFunction)(TRVCore** out, const wchar_t* logFilePath);
typedef void (*TRVDestroyCoreFunction)(TRVCore* core);
}

// C linkage leaves the symbol names unmangled, so these strings must equal them; a mismatch shows
// only when the lookup fails at run time.
inline constexpr const char* kCreateCoreExport = "CreateCore";
inline constexpr const char* kDestroyCoreExport = "DestroyCore";
