// A crop of the presentation through the edit lists: every track's first
// edit starts at the first kept frame, and the track headers, first edits
// and the movie header last as long as the kept frames. Measured in full
// before anything is written; version-1 boxes get their 64-bit fields.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "trv/file_info.h"
#include "moov_placement.h"
#include "trv/glue/file_reader.h"
#include "vorlan/mp4/mp4_file.h"

namespace vorlan::moveditor {

struct FieldPatch {
  uint64_t offset = 0;
  uint64_t value = 0;
  uint8_t size = 4;  // 4 or 8 bytes, big-endian
};

// The fields to write for a crop of frames first to last (both kept);
// nullopt when the range or a track's new media time does not fit. Nothing
// for a file without video.
std::optional<std::vector<FieldPatch>> planCrop(vorlan::mp4::MP4File& file, trv::FileReader& reader,
                                                TRVFileInfo& info, uint32_t first, uint32_t last);

bool writePatches(JournaledFile& writer, const std::vector<FieldPatch>& patches);

}  // namespace vorlan::moveditor
