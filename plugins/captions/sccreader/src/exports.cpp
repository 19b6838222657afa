// The library's entry points: the SCC caption file reader.
#include "scc_reader.h"

TRV_DEFINE_CREATE_LIB_INFO("trvsccreader")

TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t* path) {
  return vorlan::captions::createCaptionFileReader<vorlan::sccreader::SccReader>(out, path);
}
