// Identifier tables shared by the engine, the plug-ins and the tools:
// entry kinds, codec ids, file kinds, container kinds, filter types,
// sample types and the read mask.
#pragma once

#include <cstdint>

// Kind of an entry of a plug-in's TRVLibInfo, and the factory export bound for it.
enum TRVPluginKind : int32_t {
  kKindFileInfo = 0,     // CreateFileInfo, sub type a TRVFileKind
  kKindReader = 1,       // CreateReader, sub type a TRVFileKind
  kKindWriter = 2,       // CreateWriter, sub type a TRVWrapperKind
  kKindDecoder = 3,      // CreateDecoder, sub type a TRVCodecId
  kKindEncoder = 4,      // CreateEncoder, sub type a TRVCodecId
  kKindFilter = 6,       // CreateFilter, sub type a TRVFilterType
  kKindRestriper = 7,    // CreateRestriper, sub type the file's TRVWrapperKind
  kKindEditor = 8,       // CreateEditor, sub type the file's TRVWrapperKind
  kKindMisc = 9,         // CreateMisc, sub type kMiscRdd6Info
  kKindCodedEditor = 10  // CreateCodedEditor, sub type a TRVCodecId
};

// Sub type of the only misc entry: an RDD 6 metadata object from an RDD 6 XML file.
inline constexpr int32_t kMiscRdd6Info = 0;

enum TRVCodecId : int32_t {
  kCodecProRes = 0,
  kCodecXdcam = 1,
  kCodecDnxhd = 2,
  kCodecDnxhr = 3,
  kCodecUncompressed = 4,
  kCodecNoVideo = 5,
  kCodecAvcIntra = 6,
  kCodecXavc = 7,
  kCodecDv = 8,
  kCodecJpeg2000 = 9,
  kCodecImx = 10,
  kCodecCineform = 11,
  kCodecH264 = 13,
  kCodecHevc = 14,
  kCodecCaptions = 15,
  kCodecAac = 16,
  kCodecRdd6 = 17
};

enum TRVFileKind : int32_t {
  kFileKindMxfOther = -1,  // MXF whose operational pattern is unreadable or not listed
  kFileKindUnknown = 0,
  kFileKindNone = 1,
  kFileKindQuickTime = 2,
  kFileKindMxfOp1a = 3,
  kFileKindMxfOpAtom = 5,
  kFileKindWav = 7,
  kFileKindDpxSequence = 8,
  kFileKindMxfOp1aDpp = 9,
  kFileKindScc = 10,
  kFileKindMcc = 11,
  kFileKindTiffSequence = 12,
  kFileKindR3d = 13,
  kReaderGop = 14,
  kFileKindMxfOpAtomAlt = 15,
  kReaderReverse = 16,
  kReaderNdi = 18,
  kReaderLiveSource = 19
};

enum TRVWrapperKind : int32_t {
  kWrapperNone = -1,
  kWrapperMov = 0,
  kWrapperMp4 = 1,
  kWrapperMxfOp1a = 2,
  kWrapperMxfOp1aDpp = 3,
  kWrapperMxfOpAtom = 4,
  kWrapperWav = 8,
  kWriterMovInsert = 9,
  kWriterOp1aInsert = 10,
  kWriterOpAtomInsert = 11,
  kWriterMovInsertLongGop = 12,
  kWriterOp1aInsertLongGop = 13,
  kWriterOp1aDppInsert = 14,
  kWriterDpxSequence = 15,
  kWriterDpxInsert = 16,
  kWriterScc = 17,
  kWriterMcc = 18,
  kWrapperTiffSequence = 19,
  kWrapperR3d = 20
};

enum TRVFilterType : int32_t {
  kFilterProResBitrateFix = 0,
  kFilterWavInserter = 2,
  kFilterXdcamAnalyzer = 4,
  kFilterParallel = 5,
  kFilterJ2kBitrate = 6
};

// Sample types (TRVSample::getType). 1 and 2 are frames decoded but not encoded.
inline constexpr int32_t kSampleFrame = 0;
inline constexpr int32_t kSampleDecodeOnly = 10000000;
inline constexpr int32_t kSampleEndMarker = 1000000;

// Read mask of TRVReader::read; jobs read with kReadAll.
inline constexpr int32_t kReadVideo = 1;
inline constexpr int32_t kReadAudio = 2;
inline constexpr int32_t kReadData = 4;
inline constexpr int32_t kReadAll = kReadVideo | kReadAudio | kReadData;

// Insert type bits (property 6).
inline constexpr int32_t kInsertVideo = 1;
inline constexpr int32_t kInsertAudio = 2;
inline constexpr int32_t kInsertData = 4;
inline constexpr int32_t kInsertTimecode = 8;

// Pixel aspect codes (property 58, TRVFileInfo::getPixelAspectRatio).
enum TRVPixelAspect : int32_t {
  kPixelAspect8x9 = 1,
  kPixelAspect10x11 = 2,
  kPixelAspect1x1 = 3,
  kPixelAspect59x54 = 4,
  kPixelAspect32x27 = 5,
  kPixelAspect40x33 = 6,
  kPixelAspect4x3 = 7,
  kPixelAspect118x81 = 8,
  kPixelAspect15x10 = 9,
  kPixelAspect16x9 = 10,
  kPixelAspect2x1 = 11
};

namespace trv {

// The wrapper kind that serves an existing file of a file kind, for plain
// writers, restripers and editors, or for the insert writers and their
// long-GOP variants; kWrapperNone when there is none.
constexpr int32_t wrapperKindForFileKind(int32_t fileKind, bool insert, bool longGop) {
  struct Row {
    int32_t fileKind, plain, insert, insertLongGop;
  };
  constexpr Row kRows[] = {
      {kFileKindQuickTime, kWrapperMov, kWriterMovInsert, kWriterMovInsertLongGop},
      {kFileKindMxfOp1a, kWrapperMxfOp1a, kWriterOp1aInsert, kWriterOp1aInsertLongGop},
      {kFileKindMxfOpAtom, kWrapperMxfOpAtom, kWriterOpAtomInsert, kWriterOpAtomInsert},
      {kFileKindMxfOpAtomAlt, kWrapperMxfOpAtom, kWriterOpAtomInsert, kWriterOpAtomInsert},
      {kFileKindDpxSequence, kWriterDpxSequence, kWriterDpxInsert, kWriterDpxInsert},
      {kFileKindMxfOp1aDpp, kWrapperMxfOp1aDpp, kWriterOp1aDppInsert, kWriterOp1aDppInsert},
      {kFileKindScc, kWriterScc, kWriterScc, kWriterScc},
      {kFileKindMcc, kWriterMcc, kWriterMcc, kWriterMcc},
  };
  for (const Row& row : kRows) {
    if (row.fileKind == fileKind) {
      return !insert ? row.plain : (longGop ? row.insertLongGop : row.insert);
    }
  }
  return kWrapperNone;
}

}  // namespace trv
