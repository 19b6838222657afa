// The library's entry points: the coded editor of IMX frames.
#include "imx_editor.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvimxeditor")

TRV_EXPORT TRVStatus CreateCodedEditor(TRVFilter** out) {
  return trv::createObject<vorlan::adaptors::TRVIMXEditor>(out);
}
