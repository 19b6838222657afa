// The library's entry points: a file info, the insert job's reader and the
// inserter filter for WAV, RF64 and BW64 files.
#include "trv/glue/lib_info.h"
#include "wav_file_info.h"
#include "wav_inserter.h"
#include "wav_parser.h"

TRV_DEFINE_CREATE_LIB_INFO("trvwavreader")

TRV_EXPORT TRVStatus CreateFileInfo(TRVFileInfo** out, const wchar_t* path) {
  return trv::createObjectForPath<vorlan::wavreader::WAVFileInfo>(out, path);
}

TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t* path) {
  return trv::createOpenedReader<vorlan::wavreader::TRVWAVParser>(out, path);
}

TRV_EXPORT TRVStatus CreateFilter(TRVFilter** out) {
  return trv::createObject<vorlan::wavreader::WavInserter>(out);
}
