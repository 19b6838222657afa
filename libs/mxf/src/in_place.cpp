#include "vorlan/mxf/in_place.h"

#include <algorithm>

#include "vorlan/mxf/error.h"
#include "vorlan/mxf/file.h"

namespace vorlan::mxf {

bool fitsRegion(uint64_t size, uint64_t regionSize, size_t fillLengthSize) {
  return size == regionSize || (size < regionSize && regionSize - size >= 16 + std::max<size_t>(fillLengthSize, 1));
}

void rewriteRegion(File& file, uint64_t start, uint64_t end, const std::vector<uint8_t>& bytes, const UL& fillKey,
                   size_t fillLengthSize) {
  if (end < start || !fitsRegion(bytes.size(), end - start, fillLengthSize))
    throw Error("the new form of " + std::to_string(bytes.size()) + " bytes does not fit its place of " +
                std::to_string(end - start) + " bytes");
  if (end > file.size()) throw Error("the region to rewrite ends past the end of the file");
  std::vector<uint8_t> out = bytes;
  if (out.size() < end - start) appendFill(out, end - start - out.size(), fillKey, fillLengthSize);
  file.seek(start);
  file.write(out.data(), out.size());
  file.flush();
}

}  // namespace vorlan::mxf
