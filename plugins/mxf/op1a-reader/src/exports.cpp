// The library's entry points: a file info and a reader for MXF OP1a files.
#include "op1a_file_info.h"
#include "op1a_parser.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvop1areader")

TRV_EXPORT TRVStatus CreateFileInfo(TRVFileInfo** out, const wchar_t* path) {
  return trv::createObjectForPath<vorlan::op1a::Op1aFileInfo>(out, path);
}

TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t* path) {
  return trv::createOpenedReader<vorlan::op1a::Op1aParser>(out, path);
}
