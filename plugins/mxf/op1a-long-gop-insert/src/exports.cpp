// The library's entry points: the OP1a long-GOP insert writer.
#include "long_gop_insert_writer.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvop1axdcaminsert")

TRV_EXPORT TRVStatus CreateWriter(TRVFilter** out, const wchar_t* path) {
  return trv::createOpenedObject<vorlan::op1axdcam::LongGopInsertWriter>(
      out, path, [](vorlan::op1axdcam::LongGopInsertWriter& writer, const wchar_t* p) { return writer.open(p); });
}
