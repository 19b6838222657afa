// The library's entry points: a file info and a reader for TIFF sequences.
#include "tiff_file_info.h"
#include "tiff_parser.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvtiffreader")

TRV_EXPORT TRVStatus CreateFileInfo(TRVFileInfo** out, const wchar_t* path) {
  return trv::createObjectForPath<vorlan::tiffreader::TIFFFileInfo>(out, path);
}

TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t* path) {
  return trv::createOpenedReader<vorlan::tiffreader::TIFFParser>(out, path);
}
