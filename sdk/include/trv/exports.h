// The C entry points of a plug-in library: CreateLibInfo and one factory
// per kind it offers. The loader binds them by these names.
#pragma once

#include "trv/base.h"
#include "trv/identifiers.h"

class TRVLibInfo;
class TRVFileInfo;
class TRVReader;
class TRVFilter;
class TRVMisc;

extern "C" {
typedef TRVStatus (*TRVCreateLibInfoFunction)(TRVLibInfo** out);
// Kinds 0, 1, 2, 7, 8 (file info, reader, writer, restriper, editor) and 9 (misc).
typedef TRVStatus (*TRVCreateFileInfoFunction)(TRVFileInfo** out, const wchar_t* path);
typedef TRVStatus (*TRVCreateReaderFunction)(TRVReader** out, const wchar_t* path);
typedef TRVStatus (*TRVCreateWithPathFunction)(TRVFilter** out, const wchar_t* path);
typedef TRVStatus (*TRVCreateMiscFunction)(TRVMisc** out, const wchar_t* path);
// Kinds 3, 4, 6 and 10 (decoder, encoder, filter, coded editor).
typedef TRVStatus (*TRVCreateFilterFunction)(TRVFilter** out);
}

inline constexpr const char* kCreateLibInfoExport = "CreateLibInfo";

namespace trv {

// The factory export the loader binds for an entry kind; null for kind 5 and
// unknown kinds.
constexpr const char* factoryExportName(int32_t kind) {
  constexpr const char* kNames[] = {"CreateFileInfo", "CreateReader",    "CreateWriter",
                                    "CreateDecoder",  "CreateEncoder",   nullptr,
                                    "CreateFilter",   "CreateRestriper", "CreateEditor",
                                    "CreateMisc",     "CreateCodedEditor"};
  return kind >= 0 && kind < 11 ? kNames[kind] : nullptr;
}

// Whether the factory of a kind takes a path after the out pointer.
constexpr bool factoryTakesPath(int32_t kind) {
  return kind == kKindFileInfo || kind == kKindReader || kind == kKindWriter ||
         kind == kKindRestriper || kind == kKindEditor || kind == kKindMisc;
}

}  // namespace trv

// Declares one factory export of a plug-in library with C linkage and
// default visibility (plug-ins build with hidden visibility).
#define TRV_EXPORT extern "C" __attribute__((visibility("default")))
