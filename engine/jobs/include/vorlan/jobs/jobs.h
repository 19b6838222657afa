#pragma once
// The factories of the engine's file jobs. Each answers 2 for a missing
// required argument and 1 when the job cannot be allocated (out then null),
// else 0 with the job (count 1) in out; the job holds a reference to every
// object it is given and releases them only after its loop has ended.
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

TRVStatus createTapeCreator(TRVTapeCreator** out, TRVFilter* chain, TRVThreadPool* pool);

// Appends the generator's null renderer to the conversion chain.
TRVStatus createThumbGenerator(TRVThumbGenerator** out, TRVReader* source, TRVFilter* conversion);

// outputs holds count filters, each non-null; the worker is running (idle)
// when the job is handed out.
TRVStatus createExtractor(TRVExtractor** out, TRVThreadPool* pool, TRVReader* source, uint32_t count,
                          TRVFilter** outputs);

}  // namespace vorlan::jobs
