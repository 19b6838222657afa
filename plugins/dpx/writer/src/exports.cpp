// The library's entry point: the DPX sequence writer.
#include "dpx_writer.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvdpxwriter")

TRV_EXPORT TRVStatus CreateWriter(TRVFilter** out, const wchar_t* path) {
  return trv::createOpenedObject<vorlan::dpxwriter::DpxWriter>(
      out, path, [](vorlan::dpxwriter::DpxWriter& writer, const wchar_t* p) {
        writer.setTarget(p);
        return true;
      });
}
