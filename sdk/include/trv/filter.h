// Chain elements and misc objects: TRVFilter, TRVMisc, TRVReader, TRVRDD6Info.
#pragma once

#include "trv/base.h"

class TRVSample;

// The element of every processing chain (decoders, encoders, filters,
// writers and the tool's result sink).
class TRVFilter : public TRVBase {
 public:
  virtual TRVStatus setProperty(TRVProperty* record) = 0;           // slot 3
  virtual TRVStatus getProperty(TRVProperty* record) = 0;           // slot 4
  virtual TRVStatus append(TRVFilter* next) = 0;                    // slot 5
  virtual TRVStatus process(TRVSample* sample) = 0;                 // slot 6
  virtual TRVStatus endOfStream(int32_t flag, int32_t status) = 0;  // slot 7

 protected:
  ~TRVFilter() = default;
};

// Note the getter before the setter, the reverse of TRVFilter.
class TRVMisc : public TRVBase {
 public:
  virtual TRVStatus getProperty(TRVProperty* record) = 0;  // slot 3
  virtual TRVStatus setProperty(TRVProperty* record) = 0;  // slot 4

 protected:
  ~TRVMisc() = default;
};

// The source of a chain.
class TRVReader : public TRVMisc {
 public:
  virtual TRVStatus open(const wchar_t* path) = 0;                          // slot 5
  virtual TRVStatus seek(uint32_t* frame) = 0;                              // slot 6
  virtual TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) = 0;  // slot 7

 protected:
  ~TRVReader() = default;
};

class TRVRDD6Info : public TRVMisc {
 public:
  virtual bool isValid() = 0;                          // slot 5
  virtual TRVStatus saveXml(const wchar_t* path) = 0;  // slot 6

 protected:
  ~TRVRDD6Info() = default;
};
