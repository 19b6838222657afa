// The library's entry points: the OP1a metadata editor.
#include "op1a_metadata_editor.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvop1ametadataeditor")

TRV_EXPORT TRVStatus CreateEditor(TRVFilter** out, const wchar_t* path) {
  return trv::createOpenedObject<vorlan::op1aedit::Op1aMetadataEditor>(
      out, path, [](vorlan::op1aedit::Op1aMetadataEditor& editor, const wchar_t* p) { return editor.open(p); });
}
