// Status codes returned by every SDK operation, with their texts.
#pragma once

#include <cstdint>

typedef uint32_t TRVStatus;

inline constexpr TRVStatus kStatusOk = 0;
inline constexpr TRVStatus kStatusOutOfMemory = 1;
inline constexpr TRVStatus kStatusWrongPointer = 2;
inline constexpr TRVStatus kStatusUnsupportedFile = 3;
inline constexpr TRVStatus kStatusUnsupportedColorSpace = 4;
inline constexpr TRVStatus kStatusWrongData = 5;
inline constexpr TRVStatus kStatusDecodeFailed = 6;
inline constexpr TRVStatus kStatusFileIsBusy = 7;
inline constexpr TRVStatus kStatusUnsupportedProperty = 8;
inline constexpr TRVStatus kStatusEncodeFailed = 9;
inline constexpr TRVStatus kStatusIncompatibleFiles = 10;
inline constexpr TRVStatus kStatusNotInitialized = 11;
inline constexpr TRVStatus kStatusNeedMoreData = 12;
inline constexpr TRVStatus kStatusNoAudio = 13;
inline constexpr TRVStatus kStatusNotEnoughSpace = 14;
inline constexpr TRVStatus kStatusReadError = 15;
inline constexpr TRVStatus kStatusWaveReadError = 16;
inline constexpr TRVStatus kStatusUnsupportedResolution = 17;
inline constexpr TRVStatus kStatusWriteError = 18;
inline constexpr TRVStatus kStatusNoData = 19;
inline constexpr TRVStatus kStatusNotSupportedByWrapping = 20;
inline constexpr TRVStatus kStatusNotAllowedConversion = 21;
inline constexpr TRVStatus kStatusUnsupportedSymbol = 22;
inline constexpr TRVStatus kStatusNotEnoughPaddings = 23;
inline constexpr TRVStatus kStatusAbortedByUser = 24;
inline constexpr TRVStatus kStatusUnsupportedValue = 25;
inline constexpr TRVStatus kStatusOutOfRange = 26;
inline constexpr TRVStatus kStatusNoAspectCode = 27;
inline constexpr TRVStatus kStatusNoSuchTrack = 28;
inline constexpr TRVStatus kStatusCacheLimit = 29;

// Returned by a few engine operations outside the status table.
inline constexpr TRVStatus kStatusAllBits = 0xFFFFFFFFu;

namespace trv {

// The text of a status code; an empty text for 0, and null for codes that
// have none (27 and above).
constexpr const char* statusText(TRVStatus status) {
  constexpr const char* kTexts[] = {
      "",
      "out of memory",
      "wrong pointer",
      "unsupported file",
      "unsupported color space",
      "wrong data",
      "decode failed",
      "file is busy",
      "unsupported property",
      "encode failed",
      "incompatible files",
      "not initialized",
      "need more data",
      "no audio",
      "not enough space",
      "read error",
      "wave read error",
      "unsupported resolution",
      "write error",
      "no data",
      "not supported by wrapping format",
      "not allowed conversion",
      "unsupported symbol",
      "not enough paddings",
      "aborted by the user",
      "unsupported value",
      "out of range",
  };
  return status < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[status] : nullptr;
}

// A job's final status that the tools count as success.
constexpr bool isSuccessStatus(TRVStatus status) {
  return status == kStatusOk || status == kStatusAllBits || status == kStatusWaveReadError;
}

}  // namespace trv
