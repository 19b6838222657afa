#pragma once
// TRVDNxDecoder: DNxHD and DNxHR frames into pictures through the DNx library.
#include <dnxbinding/dnx_library.h>
#include <trv/glue/chain_filter.h>
#include <trv/logger.h>
#include <trv/sample.h>

namespace trv::dnx {

// Bytes of one picture row without the engine's 64-byte rounding.
int64_t packedRowBytes(int32_t width, int32_t format);

class DnxDecoderFilter : public ChainFilter {
 public:
  explicit DnxDecoderFilter(const DNxLibrary& library = DNxLibrary::instance());
  const char* getName() override { return "marloway dnxdecoder filter"; }
  TRVStatus process(TRVSample* sample) override;

 protected:
  ~DnxDecoderFilter() override;

 private:
  void takeProperty(const TRVProperty& record) override;
  TRVStatus configure(const uint8_t* frame, uint32_t size);
  void makeConversion();
  TRVStatus fail(const std::string& text, int32_t line);
  TRVStatus decode(TRVSample* sample, const void* frame, int32_t size);
  void log(const std::string& text, int32_t line);

  const DNxLibrary& library_;
  DnxDecoder* decoder_ = nullptr;
  int32_t pixelFormat_ = -1;
  int32_t width_ = 0, height_ = 0, interlaced_ = 0, compressionId_ = 0, bitDepth_ = 8;
  bool configured_ = false;
  TRVDataSample* conversion_ = nullptr;
  TRVLogger* logger_ = nullptr;
};

}  // namespace trv::dnx
