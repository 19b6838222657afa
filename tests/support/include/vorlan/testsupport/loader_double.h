#pragma once
// A plug-in loader for tests that makes nothing: every create answers
// "unsupported file" with a null object. A test overrides the creates it
// needs. Header only: its users build against the SDK.
#include "trv/glue/ref_counted.h"
#include "trv/lib.h"

namespace vorlan::test {

class LoaderDouble : public trv::RefCounted<TRVLibLoader> {
 public:
  const char* getName() override { return "test loader"; }
  TRVStatus createFileInfo(TRVFileInfo** out, const wchar_t*) override { return none(out); }
  TRVStatus createReader(TRVReader** out, const wchar_t*, int32_t) override { return none(out); }
  TRVStatus createReader(TRVReader** out, const wchar_t*) override { return none(out); }
  TRVStatus createWriter(TRVFilter** out, const wchar_t*) override { return none(out); }
  TRVStatus createDecoder(TRVFilter** out, int32_t, int32_t) override { return none(out); }
  TRVStatus createEncoder(TRVFilter** out, int32_t) override { return none(out); }
  TRVStatus createFilter(TRVFilter** out, int32_t) override { return none(out); }
  TRVStatus createWriter(TRVFilter** out, const wchar_t*, int32_t) override { return none(out); }
  TRVStatus createRestriper(TRVFilter** out, const wchar_t*, int32_t) override { return none(out); }
  TRVStatus createEditor(TRVFilter** out, const wchar_t*, int32_t) override { return none(out); }
  TRVStatus createCodedEditor(TRVFilter** out, int32_t) override { return none(out); }
  TRVStatus createMisc(TRVMisc** out, int32_t, const wchar_t*) override { return none(out); }
  TRVStatus reserved15() override { return kStatusOk; }
  TRVStatus reserved16() override { return kStatusUnsupportedProperty; }

 protected:
  template <typename T>
  static TRVStatus none(T** out) {
    *out = nullptr;
    return kStatusUnsupportedFile;
  }
};

}  // namespace vorlan::test
