// The library's entry points: the MOV restriper.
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
