// The calls of the DNx codec library (libDNxHR.so) and the three parameter
// blocks its callers fill: every field 32-bit little-endian at a fixed offset.
#pragma once

#include <cstdint>

extern "C" {

typedef struct DnxEncoder DnxEncoder;
typedef struct DnxDecoder DnxDecoder;

typedef int32_t (*DnxInitializeFn)();
typedef void (*DnxFinalizeFn)();
typedef int32_t (*DnxCreateEncoderFn)(const uint8_t* coded, const uint8_t* picture, const uint8_t* options,
                                      DnxEncoder** out);
typedef void (*DnxDeleteEncoderFn)(DnxEncoder* encoder);
typedef uint32_t (*DnxGetCompressedBufferSizeFn)(const uint8_t* coded);
typedef int32_t (*DnxEncodeFrameFn)(DnxEncoder* encoder, const void* picture, void* coded, uint32_t pictureBytes,
                                    uint32_t codedBytes, uint32_t* codedOut);
typedef int32_t (*DnxGetVersionFn)(int32_t* major, int32_t* minor);
typedef int32_t (*DnxGetInfoFromCompressedFrameFn)(const void* coded, uint32_t bytes, uint8_t* codedFormat);
typedef int32_t (*DnxSetUserDataFn)(DnxEncoder* encoder, const void* data, uint32_t bytes);
typedef int32_t (*DnxGetUserDataFn)(const void* coded, uint32_t bytes, void* data, uint32_t capacity);
typedef void (*DnxGetErrorStringFn)(int32_t code, char* text);  // text of 64 characters
typedef int32_t (*DnxConfigureEncoderFn)(DnxEncoder* encoder, const uint8_t* options);
typedef int32_t (*DnxCreateDecoderFn)(const uint8_t* coded, const uint8_t* picture, const uint8_t* options,
                                      DnxDecoder** out);
typedef int32_t (*DnxConfigureDecoderFn)(DnxDecoder* decoder, const uint8_t* options);
typedef int32_t (*DnxDecodeFrameFn)(DnxDecoder* decoder, const void* coded, void* picture, uint32_t codedBytes,
                                    uint32_t pictureBytes);
typedef void (*DnxDeleteDecoderFn)(DnxDecoder* decoder);
}

namespace trv::dnx {

inline constexpr int32_t kDnxLibraryMissing = -1004;
inline constexpr int kErrorTextSize = 64;

// Byte offsets of the blocks' fields.
namespace coded {
inline constexpr int kSize = 64, kWidth = 8, kHeight = 12, kCompressionId = 16, kColour = 24, kBitDepth = 32;
}
namespace picture {
inline constexpr int kSize = 50, kLayout = 8, kColour = 16, kComponents = 20, kScan = 24, kAlpha = 28;
// 1 when an interlaced picture shows its bottom field first, else 0 (the top).
inline constexpr int kBottomFirst = 32;
}
// Layout codes of the picture block.
inline constexpr int32_t kLayoutUyvy8 = 1;       // 2vuy rows
inline constexpr int32_t kLayoutRgb = 4;
inline constexpr int32_t kLayoutV210 = 1024;
inline constexpr int32_t kLayout12Bit = 131072;
inline constexpr int32_t kScanInterlaced = 1;

inline int32_t field(const uint8_t* block, int offset) {
  return int32_t(uint32_t(block[offset]) | uint32_t(block[offset + 1]) << 8 | uint32_t(block[offset + 2]) << 16 |
                 uint32_t(block[offset + 3]) << 24);
}
inline void setField(uint8_t* block, int offset, int32_t value) {
  for (int i = 0; i < 4; ++i) block[offset + i] = uint8_t(uint32_t(value) >> (8 * i));
}

}  // namespace trv::dnx
