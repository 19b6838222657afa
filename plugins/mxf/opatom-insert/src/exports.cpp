// The library's entry points: the OP-Atom insert writer and restriper.
#include "opatom_insert_writer.h"
#include "opatom_restriper.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvopatominsert")

TRV_EXPORT TRVStatus CreateRestriper(TRVFilter** out, const wchar_t* path) {
  return trv::createOpenedObject<vorlan::opatom::OpAtomRestriper>(
      out, path, [](vorlan::opatom::OpAtomRestriper& restriper, const wchar_t* p) {
        // setPath() gives no result to pass on, so the callback answers true whatever the path is.
        restriper.setPath(p);
        return true;
      });
}

TRV_EXPORT TRVStatus CreateWriter(TRVFilter** out, const wchar_t* path) {
  // Here the answer is that of open(), which is false when the clip's track files could not be
  // opened for update.
  return trv::createOpenedObject<vorlan::opatom::OpAtomInsertWriter>(
      out, path, [](vorlan::opatom::OpAtomInsertWriter& writer, const wchar_t* p) { return writer.open(p); });
}
