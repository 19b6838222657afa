#pragma once
// What kind of media a path names, so that the loader knows which file-info
// and reader factories to ask. Results are TRVFileKind values; -1 is an MXF
// file whose header partition is unreadable or whose operational pattern is
// none of OP1a, OP-Atom and the alternative OP-Atom label.
#include <cstdint>

namespace vorlan::core {

// From the first 16 bytes of a file, or for a folder from the names of the
// files it holds (MXF before DPX before TIFF). A null path is kFileKindNone;
// a path that names neither a regular file nor a folder (a named pipe, a
// device, a socket), that cannot be opened or is not recognised is
// kFileKindUnknown.
int32_t probeFileKind(const wchar_t* path);

// An MXF file's kind from the operational pattern of its header partition:
// kFileKindMxfOp1a, kFileKindMxfOpAtom, kFileKindMxfOpAtomAlt or -1.
int32_t probeMxfKind(const wchar_t* path);

// Caption files by extension: kFileKindScc for "scc", kFileKindMcc for "mcc"
// (any case), otherwise kFileKindUnknown.
int32_t extensionFileKind(const wchar_t* path);

// The TRVWrapperKind of the writer (insert flag 0) or the insert writer and
// restriper (insert flag set; the long-GOP flag picks the XDCAM variant) that
// serves a file of the given kind; kWrapperNone when there is none.
int32_t writerKindForFileKind(int32_t fileKind, int32_t insert, int32_t longGop);

}  // namespace vorlan::core
