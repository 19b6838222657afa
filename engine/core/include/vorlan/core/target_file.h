#pragma once
// A job's target file appears whole or not at all: the writer writes under a
// temporary name in the target's folder, and the filter behind the writer
// renames it over the target when the stream ends with success, or removes
// it otherwise (a stopped or failed job leaves no complete-looking file and
// an older target intact). A process killed on the way leaves nothing
// either: a reaper program removes what it was writing. A clip of several
// files (OP-Atom) is written into its own folder, each file under a partial
// name that its writer renames once the clip is complete; the same reaper
// removes those partial files, and the folder when the job made it.
#include <string>

#include "trv/filter.h"

namespace vorlan::core {

// Whether writers of this wrapper kind write one file at the path given.
bool writesSingleFile(int32_t wrapperKind);

// Whether writers of this wrapper kind write a clip of several files into a
// folder at the path given.
bool writesClipFolder(int32_t wrapperKind);

// Makes the folder an image-sequence writer of this wrapper kind writes its
// frame files into (the target path itself; its parent exists), which the
// writer expects to exist. False when it is neither there nor made.
bool prepareSequenceFolder(const std::wstring& path, int32_t wrapperKind);

// The temporary name beside path ("clip.mov" -> ".clip.part-<pid>-<n>.mov").
std::wstring temporaryTargetPath(const std::wstring& path);

// The filter that puts the temporary file in place at the end of the stream
// (count 1 in out); 1 when memory runs out.
TRVStatus createTargetFinisher(TRVFilter** out, const std::wstring& temporaryPath, const std::wstring& targetPath);

// The filter behind a clip writer (count 1 in out): it watches the clip's
// folder from now until the end of the stream, by which the writer has put
// the clip's files in place or removed them. folderMade: the folder is not
// there yet, so the job makes it. 1 when memory runs out.
TRVStatus createClipFinisher(TRVFilter** out, const std::wstring& folder, bool folderMade);

}  // namespace vorlan::core
