// Makes the AS-11 / UK DPP metadata editor of an MXF file (the core's DPP
// editor operation): 0 with *out set, 2 for a null out, 1 when memory runs
// out, 3 when the file cannot be opened for update.
#pragma once

#include <cstdint>
#include <filesystem>

#include "trv/dpp.h"
#include "trv/filter.h"

namespace vorlan::dppedit {

TRVStatus createDppEditor(TRVDPPInfoEditor** out, TRVFilter* sink, uint32_t startOffset, uint32_t duration,
                          const std::filesystem::path& path);

}  // namespace vorlan::dppedit
