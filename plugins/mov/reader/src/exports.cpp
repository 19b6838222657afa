// The library's entry points: a file info and a reader for QuickTime files.
#include "mov_file_info.h"
#include "mov_parser.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvmovreader")

TRV_EXPORT TRVStatus CreateFileInfo(TRVFileInfo** out, const wchar_t* path) {
  return trv::createObjectForPath<vorlan::mov::MOVFileInfo>(out, path);
}

TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t* path) {
  return trv::createOpenedReader<vorlan::mov::MovParser>(out, path);
}
