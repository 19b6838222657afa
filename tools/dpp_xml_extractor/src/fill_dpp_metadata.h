#pragma once
// The engine's DPP record of a file as the sidecar's flat record, and the
// technical values of the file that the sidecar carries beside it.
#include "trv/dpp.h"
#include "trv/file_info.h"
#include "vorlan/dpp/dpp_metadata.h"

namespace vorlan::dpp {

// Copies every item of the record that has a field (texts cut to their
// capacity, at most kDppPartCapacity segments, the count of those held).
void fillDppMetadata(TRVDPPInfo& info, DppMetadata& metadata);

// "AVCIntra", "1080i/50.000000", "48Khz", the audio codec's name, the media
// file's name and path, and the summed segment durations as a time code.
DppTechnicalInfo technicalInfoOf(TRVFileInfo& file, const DppMetadata& metadata, const std::string& mediaPath);

}  // namespace vorlan::dpp
