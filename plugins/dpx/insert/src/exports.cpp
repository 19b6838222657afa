// The library's entry point: the in-place writer of DPX sequences.
#include "dpx_insert_writer.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvdpxinsert")

TRV_EXPORT TRVStatus CreateWriter(TRVFilter** out, const wchar_t* path) {
  return trv::createOpenedObject<vorlan::dpxinsert::DpxInsertWriter>(
      out, path, [](vorlan::dpxinsert::DpxInsertWriter& writer, const wchar_t* p) { return writer.open(p); });
}
