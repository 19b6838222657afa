// The library's entry points: the OP1a writer for wrapper kinds 2 and 3.
#include "op1a_writer.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvop1awriter")

TRV_EXPORT TRVStatus CreateWriter(TRVFilter** out, const wchar_t* path) {
  return trv::createOpenedObject<vorlan::op1a::Op1aWriter>(out, path, [](vorlan::op1a::Op1aWriter& writer,
                                                                        const wchar_t* p) {
    writer.setTarget(p);
    return true;
  });
}
