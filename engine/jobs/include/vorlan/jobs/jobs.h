#pragma once
// The factories of the engine's file jobs. Each answers 2 for a missing
// required argument and 1 when the job cannot be allocated (out then null),
// else 0 with the job (count 1) in out; the job holds a reference to every
// object it is given and releases them only after its loop has ended.
#include <vector>

#include "trv/sdk.h"

namespace vorlan::jobs {

TRVStatus createTranscoder(TRVTranscoder** out, TRVFileInfo* fileInfo, TRVReader* source, TRVFilter* head,
                           TRVFilter* scaleStage, TRVThreadPool* pool);

TRVStatus createRewrapper(TRVRewrapper** out, TRVReader* source, int32_t mode, int32_t audioCodec,
                          uint32_t rateNumerator, uint32_t rateDenominator, TRVReader* dataReader, TRVFilter* chain,
                          TRVThreadPool* pool);

TRVStatus createTrimmer(TRVTrimmer** out, TRVReader* sourceA, TRVReader* sourceB, int32_t mode,
                        TRVReader* dataReader, TRVFilter* encoder, TRVFilter* decoderA, TRVFilter* decoderB,
                        TRVFilter* head, TRVThreadPool* pool);

TRVStatus createRestriper(TRVRestriper** out, TRVFilter* restriper, TRVThreadPool* pool, uint32_t frameCount);

// The chain is the file's edit chain: its head takes every setter's record,
// every frame and the end of the stream.
TRVStatus createMetadataEditor(TRVMetadataEditor** out, TRVFilter* chain, TRVReader* reader, TRVFileInfo* info,
                               TRVThreadPool* pool);

// The file-to-file inserter; its worker is running (idle) when the job is
// handed out. flags: the essence written, bit value 1 video, 2 audio, 4 data.
TRVStatus createF2FInserter(TRVInserter** out, TRVThreadPool* pool, int32_t flags, TRVReader* source,
                            TRVFilter* consumer);

// The GOP inserter of re-coded pictures into a long-GOP target: target is
// the target's decoding chain, which answers GOP queries; consumer the
// encoder in front of the insert writer. Its worker is running (idle) when
// the job is handed out.
TRVStatus createGopInserter(TRVInserter** out, TRVThreadPool* pool, int32_t flags, TRVReader* source,
                            TRVReader* target, TRVFilter* consumer, TRVFileInfo* targetInfo);

// One operation of a concatenation (kinds: 3 cut, 4 essences of a file over
// or into the base, 5 sound over the base, others whole frames inserted);
// the job references the objects.
struct ConcatenateOperation {
  int32_t kind = 0;
  int32_t flags = 0;
  TRVReader* source = nullptr;
  TRVFilter* consumer = nullptr;
  TRVFileInfo* info = nullptr;
  int32_t sourceStart = 0;
  int32_t sourceCount = 0;
  int32_t basePosition = 0;
  int32_t baseSkip = 0;
  bool value = false;
};

// chain: the writer chain that takes the base's frames; each operation's
// consumer ends in it. 2 for a null source or consumer of an operation, 5
// for a negative count or position.
TRVStatus createConcatenateInserter(TRVConcatenateInserter** out, TRVThreadPool* pool, TRVReader* base,
                                    TRVFilter* chain, TRVFileInfo* info, int32_t mode, TRVReader* dataReader,
                                    const std::vector<ConcatenateOperation>& operations);

TRVStatus createTapeCreator(TRVTapeCreator** out, TRVFilter* chain, TRVThreadPool* pool);

// Appends the generator's null renderer to the conversion chain.
TRVStatus createThumbGenerator(TRVThumbGenerator** out, TRVReader* source, TRVFilter* conversion);

// outputs holds count filters, each non-null; the worker is running (idle)
// when the job is handed out.
TRVStatus createExtractor(TRVExtractor** out, TRVThreadPool* pool, TRVReader* source, uint32_t count,
                          TRVFilter** outputs);

}  // namespace vorlan::jobs
