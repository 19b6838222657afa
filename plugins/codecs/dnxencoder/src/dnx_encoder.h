#pragma once
// TRVDNxEncoder: pictures into DNxHD or DNxHR frames through the DNx library.
#include <dnxbinding/dnx_library.h>
#include <encoderkit/encoder_settings.h>
#include <trv/glue/chain_filter.h>
#include <trv/logger.h>

namespace trv::dnx {

class DnxEncoderFilter : public ChainFilter {
 public:
  explicit DnxEncoderFilter(const DNxLibrary& library = DNxLibrary::instance());
  const char* getName() override { return "marloway dnxencoder filter"; }
  TRVStatus process(TRVSample* sample) override;

 protected:
  ~DnxEncoderFilter() override;

 private:
  void takeProperty(const TRVProperty& record) override;
  TRVStatus setUp();
  TRVStatus fail(const std::string& text, int32_t line);
  void log(int32_t level, const std::string& text, const char* function, int32_t line);

  const DNxLibrary& library_;
  DnxEncoder* encoder_ = nullptr;
  int32_t pixelFormat_ = -1;
  codecs::EncoderSettings settings_;
  int32_t compressionId_ = 0;
  uint32_t frameBytes_ = 0;
  int32_t setUpHeight_ = 0;  // the library's rows, whatever geometry record came since
};

}  // namespace trv::dnx
