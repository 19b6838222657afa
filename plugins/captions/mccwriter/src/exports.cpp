// The library's entry points: the MCC caption file writer.
#include "mcc_writer.h"

TRV_DEFINE_CREATE_LIB_INFO("trvmccwriter")

TRV_EXPORT TRVStatus CreateWriter(TRVFilter** out, const wchar_t* path) {
  return vorlan::captions::createCaptionFileWriter<vorlan::mccwriter::MccWriter>(out, path);
}
