// A test plug-in offering one entry of most kinds, plus entries the loader
// must ignore (kind 5, an unknown kind, a kind whose export is missing).
#include "test_objects.h"

using namespace trvtest;

TRV_EXPORT TRVStatus CreateLibInfo(TRVLibInfo** out) {
  return make<TestLibInfo>(reinterpret_cast<TestLibInfo**>(out),
                           std::vector<int32_t>{kKindFileInfo, kKindFileInfo, 5, 42, kKindReader, kKindReader,
                                                kKindMisc, kKindDecoder, kKindEncoder, kKindWriter, kKindWriter,
                                                kKindRestriper, kKindFilter},
                           std::vector<int32_t>{kFileKindQuickTime, kFileKindWav, 0, 0, kFileKindScc, kReaderNdi,
                                                kMiscRdd6Info, kCodecXdcam, kCodecXdcam, kWrapperWav, kWriterScc, 0,
                                                5});
}

TRV_EXPORT TRVStatus CreateFileInfo(TRVFileInfo** out, const wchar_t* path) {
  if (!path) return kStatusWrongPointer;
  return make<TestFileInfo>(reinterpret_cast<TestFileInfo**>(out), "media", true);
}

TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t* path) {
  static TestNdiFinder finder;
  if (!path) return kStatusWrongPointer;
  return make<TestReader>(reinterpret_cast<TestReader**>(out), path[0] == 0 ? &finder : nullptr);
}

TRV_EXPORT TRVStatus CreateMisc(TRVMisc** out, const wchar_t* path) {
  if (!path) return kStatusWrongPointer;
  return make<TestMisc>(reinterpret_cast<TestMisc**>(out));
}

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) { return make<TestFilter>(reinterpret_cast<TestFilter**>(out)); }
TRV_EXPORT TRVStatus CreateEncoder(TRVFilter** out) { return make<TestFilter>(reinterpret_cast<TestFilter**>(out)); }
TRV_EXPORT TRVStatus CreateFilter(TRVFilter** out) { return make<TestFilter>(reinterpret_cast<TestFilter**>(out)); }

TRV_EXPORT TRVStatus CreateWriter(TRVFilter** out, const wchar_t* path) {
  if (!path) return kStatusWrongPointer;
  return make<TestFilter>(reinterpret_cast<TestFilter**>(out));
}
// No CreateRestriper: the restriper entry is skipped.
