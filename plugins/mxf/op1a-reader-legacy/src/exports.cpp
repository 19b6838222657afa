// The library's entry points: the legacy file info and reader of MXF OP1a files.
#include "legacy_file_info.h"
#include "legacy_parser.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvop1areader_legacy")

TRV_EXPORT TRVStatus CreateFileInfo(TRVFileInfo** out, const wchar_t* path) {
  return trv::createObjectForPath<vorlan::op1a::legacy::LegacyFileInfo>(out, path);
}

TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t* path) {
  return trv::createOpenedReader<vorlan::op1a::legacy::LegacyParser>(out, path);
}
