// The library's entry points: the MOV and MP4 metadata editor.
#include "mov_metadata_editor.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvmovmetadataeditor")

TRV_EXPORT TRVStatus CreateEditor(TRVFilter** out, const wchar_t* path) {
  return trv::createOpenedObject<vorlan::moveditor::MovMetadataEditor>(
      out, path, [](vorlan::moveditor::MovMetadataEditor& editor, const wchar_t* p) { return editor.open(p); });
}
