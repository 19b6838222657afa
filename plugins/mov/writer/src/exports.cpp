// The library's entry points: the MOV and MP4 writer at the end of a chain.
#include "mov_writer.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvmovwriter")

TRV_EXPORT TRVStatus CreateWriter(TRVFilter** out, const wchar_t* path) {
  return trv::createOpenedObject<vorlan::movwriter::MovWriter>(
      out, path, [](vorlan::movwriter::MovWriter& writer, const wchar_t* p) {
        writer.setPath(p);
        return true;
      });
}
