#pragma once
// Public interface of the ProRes codec library: pixel layouts, image records,
// result codes, profile queries, and the decoder and encoder handles.
#include <cstddef>
#include <cstdint>

// ---- four-character codes -------------------------------------------------
constexpr uint32_t prFourCC(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
         uint32_t(uint8_t(d));
}

enum PrPixelLayout : uint32_t {
  kPr2vuy = prFourCC('2', 'v', 'u', 'y'),
  kPrYuvs = prFourCC('y', 'u', 'v', 's'),
  kPrV210 = prFourCC('v', '2', '1', '0'),
  kPrV216 = prFourCC('v', '2', '1', '6'),
  kPrW216 = prFourCC('w', '2', '1', '6'),
  kPrV408 = prFourCC('v', '4', '0', '8'),
  kPrY408 = prFourCC('y', '4', '0', '8'),
  kPrR408 = prFourCC('r', '4', '0', '8'),
  kPrY416 = prFourCC('y', '4', '1', '6'),
  kPrR4fl = prFourCC('r', '4', 'f', 'l'),
  kPrArgb32 = 0x00000020u,
  kPrBgra = prFourCC('B', 'G', 'R', 'A'),
  kPrR10k = prFourCC('R', '1', '0', 'k'),
  kPrR210 = prFourCC('r', '2', '1', '0'),
  kPrN302 = prFourCC('n', '3', '0', '2'),
  kPrL302 = prFourCC('l', '3', '0', '2'),
  kPrB64a = prFourCC('b', '6', '4', 'a'),
  kPrB64v = prFourCC('b', '6', '4', 'v'),
};

enum PrProfile : uint32_t {
  kPrApco = prFourCC('a', 'p', 'c', 'o'),
  kPrApcs = prFourCC('a', 'p', 'c', 's'),
  kPrApcn = prFourCC('a', 'p', 'c', 'n'),
  kPrApch = prFourCC('a', 'p', 'c', 'h'),
  kPrAp4h = prFourCC('a', 'p', '4', 'h'),
  kPrAp4x = prFourCC('a', 'p', '4', 'x'),
};

// ---- records --------------------------------------------------------------
struct PrImageBuffer {
  uint8_t* base;
  int32_t stride;
  uint32_t fourcc;
  int32_t width;
  int32_t height;
};

// The library's neutral picture form: one 16-bit plane per component
// (Y', Cb, Cr, alpha), samples holding `bits`-bit codes (alpha: 16-bit).
// Chroma planes are half width when chroma == 2 (4:2:2), full when 3.
struct PrPlanarImage {
  uint16_t* plane[4];  // alpha plane may be null
  ptrdiff_t stride[4];  // bytes from one row to the next, per plane
  int32_t width;
  int32_t height;
  int32_t chroma;  // 2 or 3
  int32_t bits;    // 8 to 12 (code precision of Y', Cb, Cr)
};

enum PrError : int {
  kPrOk = 0,
  kPrNoConversion = -1,
  kPrBadFrame = -2,
  kPrUnsupported = -3,
  kPrDestinationTooSmall = -4,
  kPrBadArgument = -50,
  kPrBadOptionSize = -2184,
  kPrUnknownOption = -2195,
};

// ---- records and profile queries ---------------------------------------------
int32_t prRowBytes(int32_t width, uint32_t layout, int32_t scaleSelector);
int prBytesPerPixelTimes3(uint32_t layout);  // 3 x bytes per pixel (v210: 8); 0 unknown
bool prIsProfile422(uint32_t profile);
bool prIsProfile4444(uint32_t profile);
bool prIsKnownProfile(uint32_t profile);
void prProfileParameters(uint32_t profile, int32_t* quantStart, int32_t* matrixIndex);
int prColourMatrix(int headerMatrix, int height);  // 1, 6 or 9

// ---- processor queries --------------------------------------------------------
int prCpuCount();
bool prHasAvx();
bool prHasSse2();
// Process-wide switch for tests: 0 forces the portable C kernels, 1 allows
// the SSE/AVX kernels the processor has (the default).
void prSetSimdEnabled(bool enabled);
bool prSimdEnabled();

// ---- decoder --------------------------------------------------------------------
struct PrDecoderHandle;
using PrThreadStartCallback = void (*)();

// Throws std::bad_alloc when memory or threads cannot be had.
PrDecoderHandle* prDecoderCreate(int32_t threads, PrThreadStartCallback onThreadStart);
void prDecoderDestroy(PrDecoderHandle* handle);
// Whether the full-size inverse transform uses the AVX float form (set at
// creation from prHasAvx; switched off here to force the integer form).
void prDecoderSetAvx(PrDecoderHandle* handle, bool useAvx);
// Returns the frame's size field, or a negative PrError.
int prDecoderDecode(PrDecoderHandle* handle, const uint8_t* data, int32_t length, const PrImageBuffer* image,
                    int32_t scaleSelector, uint8_t skipAlpha);
// Full-size decode into planes; chroma must match the frame's chroma format.
int prDecoderDecodePlanar(PrDecoderHandle* handle, const uint8_t* data, int32_t length,
                          const PrPlanarImage* image, uint8_t skipAlpha);

// Reduced decode into planes: scale selector 0 full size, 1 full width and
// half height, 2 half size; an interlaced frame at a reduced size gives its
// first coded field.
int prDecoderDecodePlanarScaled(PrDecoderHandle* handle, const uint8_t* data, int32_t length,
                                const PrPlanarImage* image, int32_t scaleSelector, uint8_t skipAlpha);

// ---- encoder --------------------------------------------------------------------
struct PrEncoderHandle;

struct PrEncodeRequest {
  uint32_t codec;
  int32_t interlace;  // 0 progressive, 1 top field first, 2 bottom field first
  uint8_t alpha;
};

PrEncoderHandle* prEncoderCreate(int32_t threads, PrThreadStartCallback onThreadStart);
void prEncoderDestroy(PrEncoderHandle* handle);
int prEncoderSetOption(PrEncoderHandle* handle, uint32_t key, int32_t valueSize, const void* value);
// Codes one picture; 0 or a negative PrError. An interlaced request needs
// two rows at least (a one-row picture has no second field): a one-row
// picture coded interlaced is refused with kPrBadArgument.
int prEncoderEncode(PrEncoderHandle* handle, const PrEncodeRequest* request, const PrImageBuffer* image,
                    uint8_t* output, int32_t capacity, int32_t* frameSize, uint8_t* opaque);
// Encode from planes (Y', Cb, Cr at image->bits; alpha 16-bit when present).
int prEncoderEncodePlanar(PrEncoderHandle* handle, const PrEncodeRequest* request, const PrPlanarImage* image,
                          uint8_t* output, int32_t capacity, int32_t* frameSize, uint8_t* opaque);

int32_t prFrameSizeBase(uint32_t codec, int64_t pixels, uint32_t sourceFourcc);
void prFrameSizeBudget(uint32_t codec, uint8_t alpha, int32_t width, int32_t height, int32_t* budget,
                       int32_t* target);
// Bits per second of frames of the budget size at a rate, 64-bit and clamped
// to the int32 range.
int32_t prBitRate(int64_t frameBytes, uint32_t rateNumerator, uint32_t rateDenominator);
