// The library's entry points: the MCC caption file reader.
#include "mcc_reader.h"

TRV_DEFINE_CREATE_LIB_INFO("trvmccreader")

TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t* path) {
  return vorlan::captions::createCaptionFileReader<vorlan::mccreader::MccReader>(out, path);
}
