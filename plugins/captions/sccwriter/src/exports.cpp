// The library's entry points: the SCC caption file writer.
#include "scc_writer.h"

TRV_DEFINE_CREATE_LIB_INFO("trvsccwriter")

TRV_EXPORT TRVStatus CreateWriter(TRVFilter** out, const wchar_t* path) {
  return vorlan::captions::createCaptionFileWriter<vorlan::sccwriter::SccWriter>(out, path);
}
