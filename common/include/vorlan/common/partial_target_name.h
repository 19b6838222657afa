#pragma once
// The name a job writes its target under until the target is whole, and the
// way back to the target's own name. "clip.mxf" is written as
// ".clip.part-<pid>-<n>.mxf" beside it and renamed at a normal end; the
// extension stays last, for writers and peers that look at it. A writer that
// stores its file's name inside the file asks for the finished name.
// A partial name stays short enough for a writer to add a suffix of its own
// (".partial-<pid>") within the file system's 255 bytes: the stem of a long
// name is cut, at a character's end, to what fits; the finished name of such
// a partial name is the cut stem with the extension.
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlan {

// The partial name of file name `name` (no folder) for process `pid`, the
// `n`-th target of that process.
std::wstring partialTargetName(std::wstring_view name, uint64_t pid, uint64_t n);
// The same beside a target's path: its folder kept, its last name partial.
std::wstring partialTargetPath(std::wstring_view path, uint64_t pid, uint64_t n);

// The target's own name when `name` (no folder) is a partial name; `name`
// unchanged otherwise.
std::string finishedTargetName(std::string_view name);

// True when the last name of `path` is one the system's writers and copies
// give a target until it is whole, beside it in its folder:
// ".clip_v1.mxf.partial" (an OP-Atom clip's files, closed before the clip
// renames them), ".clip.part-<pid>-<n>.mxf" (a job's target),
// ".clip.mxf.part-<pid>" (a copy) and "clip.mov.partial-<pid>". Such a
// file goes away under its own name and is met again under the target's:
// the file tools pass it over.
bool isPartialFileName(std::string_view path);

}  // namespace vorlan
