// The library's entry points: a file info and a reader for Avid OP-Atom clips.
#include "opatom_file_info.h"
#include "opatom_parser.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvopatomreader")

TRV_EXPORT TRVStatus CreateFileInfo(TRVFileInfo** out, const wchar_t* path) {
  return trv::createObjectForPath<vorlan::opatom::OpAtomFileInfo>(out, path);
}

TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t* path) {
  return trv::createOpenedReader<vorlan::opatom::OpAtomParser>(out, path);
}
