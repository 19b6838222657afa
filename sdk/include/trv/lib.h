// A plug-in library's entry list (TRVLibInfo) and the engine's plug-in
// loader (TRVLibLoader).
#pragma once

#include "trv/base.h"

class TRVFileInfo;
class TRVReader;
class TRVFilter;
class TRVMisc;

class TRVLibInfo : public TRVBase {
 public:
  virtual int32_t getCount() = 0;              // slot 3: number of (kind, sub type) entries
  virtual int32_t getKind(uint32_t i) = 0;     // slot 4: TRVPluginKind of entry i
  virtual int32_t getSubType(uint32_t i) = 0;  // slot 5

 protected:
  ~TRVLibInfo() = default;
};

// Every create operation writes the new object (count 1, owned by the
// caller) or null to its first argument.
class TRVLibLoader : public TRVBase {
 public:
  virtual TRVStatus createFileInfo(TRVFileInfo** out, const wchar_t* path) = 0;           // slot 3
  virtual TRVStatus createReader(TRVReader** out, const wchar_t* path, int32_t fileKind) = 0;  // 4
  virtual TRVStatus createReader(TRVReader** out, const wchar_t* path) = 0;               // slot 5
  virtual TRVStatus createWriter(TRVFilter** out, const wchar_t* path) = 0;               // slot 6
  virtual TRVStatus createDecoder(TRVFilter** out, int32_t codec, int32_t pixelFormat) = 0;  // 7
  virtual TRVStatus createEncoder(TRVFilter** out, int32_t codec) = 0;                    // slot 8
  virtual TRVStatus createFilter(TRVFilter** out, int32_t filterType) = 0;                // slot 9
  virtual TRVStatus createWriter(TRVFilter** out, const wchar_t* path, int32_t wrapperKind) = 0;  // 10
  virtual TRVStatus createRestriper(TRVFilter** out, const wchar_t* path,
                                    int32_t wrapperKind) = 0;                             // slot 11
  virtual TRVStatus createEditor(TRVFilter** out, const wchar_t* path, int32_t wrapperKind) = 0;  // 12
  virtual TRVStatus createCodedEditor(TRVFilter** out, int32_t codec) = 0;                // slot 13
  virtual TRVStatus createMisc(TRVMisc** out, int32_t subType, const wchar_t* path) = 0;  // slot 14
  virtual TRVStatus reserved15() = 0;  // slot 15: returns 0, no effect
  virtual TRVStatus reserved16() = 0;  // slot 16: returns 8, no effect

 protected:
  ~TRVLibLoader() = default;
};
