// The library's entry point: the WAV writer at the end of an extract chain.
#include "trv/glue/lib_info.h"
#include "wav_writer.h"

TRV_DEFINE_CREATE_LIB_INFO("trvwavwriter")

TRV_EXPORT TRVStatus CreateWriter(TRVFilter** out, const wchar_t* path) {
  return trv::createOpenedObject<vorlan::wavwriter::TRVWavWriter>(
      out, path, [](vorlan::wavwriter::TRVWavWriter& writer, const wchar_t* p) {
        writer.setPath(p);
        return true;
      });
}
