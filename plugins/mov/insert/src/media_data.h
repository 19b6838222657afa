#pragma once
// Whether bytes of a file lie inside one of its top-level media-data boxes
// ("mdat"), past the box's header (16 bytes with a large size): the only
// bytes an in-place edit may overwrite with samples. A sample table that
// points elsewhere (at the file type or movie box, at a free box) lies, and
// writing there would ruin the file's structure.
#include <cstdint>
#include <cstring>

#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_file.h"

namespace vorlan::movinsert {

// root: the file's root atom, or any atom of the file (its top is taken).
inline bool insideMediaData(const vorlan::mp4::MP4Atom* root, uint64_t offset, uint64_t length) {
  while (root != nullptr && root->GetParentAtom() != nullptr) root = root->GetParentAtom();
  if (root == nullptr) return false;
  for (uint32_t i = 0; i < root->GetNumberOfChildAtoms(); ++i) {
    const vorlan::mp4::MP4Atom* box = root->GetChildAtom(i);
    if (box == nullptr || box->GetType() == nullptr || std::strncmp(box->GetType(), "mdat", 4) != 0) continue;
    const uint64_t begin = box->GetStart() + box->GetHeaderSize(), end = box->GetEnd();
    if (offset >= begin && offset <= end && length <= end - offset) return true;
  }
  return false;
}

inline bool insideMediaData(const vorlan::mp4::MP4File& file, uint64_t offset, uint64_t length) {
  return insideMediaData(file.GetRootAtom(), offset, length);
}

}  // namespace vorlan::movinsert
