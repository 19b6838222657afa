// The library's entry points: the OP1a insert writer and restriper.
#include "op1a_insert_writer.h"
#include "op1a_restriper.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvop1ainsert")

TRV_EXPORT TRVStatus CreateRestriper(TRVFilter** out, const wchar_t* path) {
  return trv::createOpenedObject<vorlan::op1ainsert::Op1aRestriper>(
      out, path, [](vorlan::op1ainsert::Op1aRestriper& restriper, const wchar_t* p) {
        restriper.setPath(p);
        return true;
      });
}

TRV_EXPORT TRVStatus CreateWriter(TRVFilter** out, const wchar_t* path) {
  return trv::createOpenedObject<vorlan::op1ainsert::Op1aInsertWriter>(
      out, path, [](vorlan::op1ainsert::Op1aInsertWriter& writer, const wchar_t* p) { return writer.open(p); });
}
