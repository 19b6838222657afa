// The library's entry points: the MOV insert writer and restriper.
#include "mov_insert_writer.h"
#include "mov_restriper.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvmovinsert")

TRV_EXPORT TRVStatus CreateRestriper(TRVFilter** out, const wchar_t* path) {
  return trv::createOpenedObject<vorlan::movinsert::MovRestriper>(
      out, path, [](vorlan::movinsert::MovRestriper& restriper, const wchar_t* p) {
        restriper.setPath(p);
        return true;
      });
}

TRV_EXPORT TRVStatus CreateWriter(TRVFilter** out, const wchar_t* path) {
  return trv::createOpenedObject<vorlan::movinsert::MovInsertWriter>(
      out, path, [](vorlan::movinsert::MovInsertWriter& writer, const wchar_t* p) {
        writer.setPath(p);
        // Success here means only that the path was handed over. The writer opens the target in
        // process, once the insert settings are there, so a file that cannot be opened ends the
        // insert at that point.
        return true;
      });
}
