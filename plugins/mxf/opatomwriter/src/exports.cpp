// The library's entry points: the OP-Atom writer for wrapper kind 4.
#include "opatom_writer.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvopatomwriter")

TRV_EXPORT TRVStatus CreateWriter(TRVFilter** out, const wchar_t* path) {
  return trv::createOpenedObject<vorlan::opatom::OpAtomWriter>(
      out, path, [](vorlan::opatom::OpAtomWriter& writer, const wchar_t* p) {
        writer.setTarget(p);
        return true;
      });
}
