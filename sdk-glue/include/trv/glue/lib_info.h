// A plug-in library's entry list (LibInfoImpl), the registrations of the
// system's plug-in libraries, and the conventions of the factory exports.
#pragma once

#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

#include "trv/exports.h"
#include "trv/filter.h"
#include "trv/lib.h"

namespace trv {

struct LibEntry {
  int32_t kind;     // TRVPluginKind
  int32_t subType;  // TRVFileKind, TRVWrapperKind, TRVCodecId or TRVFilterType by kind
};

// The (kind, sub type) entries a library registers, in their fixed order.
struct LibRegistration {
  const char* library;
  std::vector<LibEntry> entries;
};

// Every plug-in library of the system with its entries.
const std::vector<LibRegistration>& libRegistrations();
// The registration of one library; null for an unknown name.
const LibRegistration* findLibRegistration(std::string_view library);

// Makes a LibInfoImpl ("libinfo class") holding a copy of entries: 0, 1 when
// memory runs out (out null), 2 for a null out.
TRVStatus createLibInfo(TRVLibInfo** out, const std::vector<LibEntry>& entries);

// The body of a library's CreateLibInfo: 2 for a null out; 11 without
// touching out when the library's outside dependency does not initialise
// (initialise may be null) or the library is unknown; else createLibInfo.
TRVStatus createLibInfoFor(TRVLibInfo** out, std::string_view library,
                           bool (*initialise)() = nullptr);

// Factory export conventions. Every factory leaves out null on failure and
// lets no exception escape.

// CreateDecoder, CreateEncoder, CreateFilter, CreateCodedEditor: (out).
template <typename Impl, typename Interface>
TRVStatus createObject(Interface** out) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  try {
    *out = new (std::nothrow) Impl();
  } catch (...) {
    return kStatusOutOfMemory;
  }
  return *out == nullptr ? kStatusOutOfMemory : kStatusOk;
}

// CreateFileInfo and CreateMisc: (out, path); the object is not opened here.
template <typename Impl, typename Interface>
TRVStatus createObjectForPath(Interface** out, const wchar_t* path) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  if (path == nullptr) return kStatusWrongPointer;
  return createObject<Impl>(out);
}

// CreateReader, CreateWriter, CreateRestriper, CreateEditor: (out, path);
// open(object, path) returns true on success; on failure the object is
// released and 3 returned.
template <typename Impl, typename Interface, typename Open>
TRVStatus createOpenedObject(Interface** out, const wchar_t* path, Open open) {
  TRVStatus status = createObjectForPath<Impl>(out, path);
  if (status != kStatusOk) return status;
  bool opened = false;
  try {
    opened = open(*static_cast<Impl*>(*out), path);
  } catch (...) {
    opened = false;
  }
  if (!opened) {
    (*out)->release();
    *out = nullptr;
    return kStatusUnsupportedFile;
  }
  return kStatusOk;
}

// The reader form: the reader's own open gives 0 on success.
template <typename Impl>
TRVStatus createOpenedReader(TRVReader** out, const wchar_t* path) {
  return createOpenedObject<Impl>(
      out, path, [](Impl& reader, const wchar_t* p) { return reader.open(p) == kStatusOk; });
}

}  // namespace trv

// Defines a library's exported CreateLibInfo from its registration.
#define TRV_DEFINE_CREATE_LIB_INFO(library)                  \
  TRV_EXPORT TRVStatus CreateLibInfo(TRVLibInfo** out) {    \
    return ::trv::createLibInfoFor(out, library);            \
  }
