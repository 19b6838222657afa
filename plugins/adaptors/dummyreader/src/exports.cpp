// The library's entry points: the reader of a source without a file.
#include "dummy_reader.h"
#include "trv/glue/lib_info.h"

TRV_DEFINE_CREATE_LIB_INFO("trvdummyreader")

// Only for no path: 5 when one is given (out untouched).
TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t* path) {
  if (out == nullptr) return kStatusWrongPointer;
  if (path != nullptr) return kStatusWrongData;
  return trv::createObject<vorlan::adaptors::DummyReader>(out);
}
