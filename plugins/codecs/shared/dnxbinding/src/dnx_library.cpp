#include "dnxbinding/dnx_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "vorlan/sdklayer/layer_library.h"

namespace trv::dnx {
namespace {

constexpr const char* kLibraryName = "libDNxHR.so";

int32_t layoutFor(int32_t format, int32_t depth, bool decoder) {
  switch (format) {
    case 0: return kLayoutUyvy8;
    case 2: return kLayoutV210;
    case 3:
    case 5: return kLayoutRgb;
    case 1:
    case 6:
      if (!decoder) return format == 1 ? kLayout12Bit : kLayoutRgb;
      return depth == 10 ? kLayoutRgb : depth == 12 ? kLayout12Bit : kLayoutUyvy8;
    default: return isYuvFormat(format) ? kLayoutUyvy8 : kLayoutRgb;
  }
}

template <typename Fn>
void resolve(void* module, const char* name, Fn& slot) {
  slot = module != nullptr ? reinterpret_cast<Fn>(dlsym(module, name)) : nullptr;
}

}  // namespace

bool isYuvFormat(int32_t format) { return format == 0 || format == 1 || format == 2 || format == 6; }

Blocks makeBlocks(const BlockInput& in) {
  Blocks b;
  const bool yuv = isYuvFormat(in.pixelFormat);
  setField(b.coded, 0, coded::kSize);
  setField(b.coded, coded::kWidth, in.width);
  setField(b.coded, coded::kHeight, in.height);
  setField(b.coded, coded::kCompressionId, in.compressionId);
  setField(b.coded, 20, 1);
  setField(b.coded, coded::kColour, yuv ? 1 : 2);
  setField(b.coded, 28, yuv ? 1 : 2);
  setField(b.coded, coded::kBitDepth, in.bitDepth);
  setField(b.coded, 36, 1);
  setField(b.coded, 40, 1);
  setField(b.picture, 0, picture::kSize);
  setField(b.picture, picture::kLayout, layoutFor(in.pixelFormat, in.bitDepth, in.decoder));
  setField(b.picture, 12, 1);
  setField(b.picture, picture::kColour, yuv ? 1 : 2);
  setField(b.picture, picture::kComponents, yuv ? 2 : 4);
  setField(b.picture, picture::kScan, in.interlaced ? kScanInterlaced : 64);
  const int32_t c = in.compressionId;
  setField(b.picture, picture::kAlpha, (c == 1244 || c == 1258 || c == 1259 || c == 1260) ? 4 : 1);
  setField(b.options, 0, in.decoder ? 24 : 12);
  setField(b.options, 8, 8);
  if (in.decoder) setField(b.options, 12, 1);
  return b;
}

DNxLibrary::DNxLibrary(const std::string& folder) {
  // The codec library and FFmpeg under it stay mapped for the process: their
  // own one-time allocations are never unloaded from under them.
  constexpr int kFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
  module_ = dlopen((folder + kLibraryName).c_str(), kFlags);
  if (module_ == nullptr) module_ = dlopen((folder + "../" + kLibraryName).c_str(), kFlags);
  resolve(module_, "DNX_Initialize", initialize_);
  resolve(module_, "DNX_Finalize", finalize_);
  resolve(module_, "DNX_CreateEncoder", createEncoder_);
  resolve(module_, "DNX_DeleteEncoder", deleteEncoder_);
  resolve(module_, "DNX_GetCompressedBufferSize", compressedBufferSize_);
  resolve(module_, "DNX_EncodeFrame", encodeFrame_);
  resolve(module_, "DNX_GetVersion", getVersion_);
  resolve(module_, "DNX_GetInfoFromCompressedFrame", getInfo_);
  resolve(module_, "DNX_SetUserData", setUserData_);
  resolve(module_, "DNX_GetUserData", getUserData_);
  resolve(module_, "DNX_GetErrorString", errorString_);
  resolve(module_, "DNX_ConfigureEncoder", configureEncoder_);
  resolve(module_, "DNX_CreateDecoder", createDecoder_);
  resolve(module_, "DNX_ConfigureDecoder", configureDecoder_);
  resolve(module_, "DNX_DecodeFrame", decodeFrame_);
  resolve(module_, "DNX_DeleteDecoder", deleteDecoder_);
}

DNxLibrary::~DNxLibrary() {
  if (module_ != nullptr) dlclose(module_);
}

const DNxLibrary& DNxLibrary::instance() {
  // The folder of the plug-in that carries this binding.
  static const DNxLibrary library(vorlan::sdklayer::moduleFolder(reinterpret_cast<const void*>(&DNxLibrary::instance)));
  return library;
}

int32_t DNxLibrary::initialize() const { return initialize_ ? initialize_() : kDnxLibraryMissing; }
void DNxLibrary::finalize() const {
  if (finalize_) finalize_();
}
int32_t DNxLibrary::createEncoder(const Blocks& b, DnxEncoder** out) const {
  return createEncoder_ ? createEncoder_(b.coded, b.picture, b.options, out) : kDnxLibraryMissing;
}
uint32_t DNxLibrary::compressedBufferSize(const Blocks& b) const {
  return compressedBufferSize_ ? compressedBufferSize_(b.coded) : 0;
}
int32_t DNxLibrary::encodeFrame(DnxEncoder* e, const void* picture, void* coded, uint32_t pictureBytes,
                                uint32_t codedBytes, uint32_t* codedOut) const {
  return encodeFrame_ ? encodeFrame_(e, picture, coded, pictureBytes, codedBytes, codedOut) : kDnxLibraryMissing;
}
void DNxLibrary::deleteEncoder(DnxEncoder* e) const {
  if (deleteEncoder_) deleteEncoder_(e);
}
int32_t DNxLibrary::createDecoder(const Blocks& b, DnxDecoder** out) const {
  return createDecoder_ ? createDecoder_(b.coded, b.picture, b.options, out) : kDnxLibraryMissing;
}
int32_t DNxLibrary::decodeFrame(DnxDecoder* d, const void* coded, void* picture, uint32_t codedBytes,
                                uint32_t pictureBytes) const {
  return decodeFrame_ ? decodeFrame_(d, coded, picture, codedBytes, pictureBytes) : kDnxLibraryMissing;
}
void DNxLibrary::deleteDecoder(DnxDecoder* d) const {
  if (deleteDecoder_) deleteDecoder_(d);
}
std::string DNxLibrary::errorString(int32_t code) const {
  char text[kErrorTextSize + 1] = {};
  if (errorString_) errorString_(code, text);
  text[kErrorTextSize] = 0;
  return text;
}

}  // namespace trv::dnx
