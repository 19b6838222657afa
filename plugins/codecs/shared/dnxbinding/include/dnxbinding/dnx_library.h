// The DNx codec library as the DNx plug-ins see it: libDNxHR.so loaded once
// from the plug-in's own folder (or the folder above), each call failing
// softly when the library or the entry point is missing.
#pragma once

#include <cstdint>
#include <string>

#include "dnxbinding/dnx_api.h"

namespace trv::dnx {

// What the picture in the blocks is: width W, height H, compression id C,
// interlace, the plug-in's TRVPixelFormat and bit depth.
struct BlockInput {
  int32_t width, height, compressionId, interlaced, pixelFormat, bitDepth;
  bool decoder;
};
struct Blocks {
  uint8_t coded[64] = {};
  uint8_t picture[50] = {};
  uint8_t options[24] = {};
};
Blocks makeBlocks(const BlockInput& in);
// Whether the blocks count a TRVPixelFormat as YUV (0, 1, 2 and 6) or RGB.
bool isYuvFormat(int32_t pixelFormat);

class DNxLibrary {
 public:
  static const DNxLibrary& instance();
  bool loaded() const { return module_ != nullptr; }

  int32_t initialize() const;
  void finalize() const;
  int32_t createEncoder(const Blocks& b, DnxEncoder** out) const;
  uint32_t compressedBufferSize(const Blocks& b) const;
  int32_t encodeFrame(DnxEncoder* e, const void* picture, void* coded, uint32_t pictureBytes, uint32_t codedBytes,
                      uint32_t* codedOut) const;
  void deleteEncoder(DnxEncoder* e) const;
  int32_t createDecoder(const Blocks& b, DnxDecoder** out) const;
  int32_t decodeFrame(DnxDecoder* d, const void* coded, void* picture, uint32_t codedBytes,
                      uint32_t pictureBytes) const;
  void deleteDecoder(DnxDecoder* d) const;
  std::string errorString(int32_t code) const;

  // Loads from the given folder, or the one above it (tests).
  explicit DNxLibrary(const std::string& folder);
  ~DNxLibrary();

 private:
  void* module_ = nullptr;
  DnxInitializeFn initialize_ = nullptr;
  DnxFinalizeFn finalize_ = nullptr;
  DnxCreateEncoderFn createEncoder_ = nullptr;
  DnxDeleteEncoderFn deleteEncoder_ = nullptr;
  DnxGetCompressedBufferSizeFn compressedBufferSize_ = nullptr;
  DnxEncodeFrameFn encodeFrame_ = nullptr;
  DnxGetVersionFn getVersion_ = nullptr;
  DnxGetInfoFromCompressedFrameFn getInfo_ = nullptr;
  DnxSetUserDataFn setUserData_ = nullptr;
  DnxGetUserDataFn getUserData_ = nullptr;
  DnxGetErrorStringFn errorString_ = nullptr;
  DnxConfigureEncoderFn configureEncoder_ = nullptr;
  DnxCreateDecoderFn createDecoder_ = nullptr;
  DnxConfigureDecoderFn configureDecoder_ = nullptr;
  DnxDecodeFrameFn decodeFrame_ = nullptr;
  DnxDeleteDecoderFn deleteDecoder_ = nullptr;
};

}  // namespace trv::dnx
