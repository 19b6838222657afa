#pragma once
// The DPP side of the engine stand-in. The source's DPP record comes from
// VORLAN_FAKE_DPP, one "getter=value" a line ("getSeriesTitle=Hills",
// "segments=1:900000:1500,2:901500:45000"); without it a file has no record.
// The editor records every call as one line in the engine log and ends its
// commit through the client with VORLAN_FAKE_END_STATUS; VORLAN_FAKE_NO_EDITOR
// makes the editor request fail with that status.
#include <cstdint>

#include "trv/base.h"
#include "trv/dpp.h"

namespace fake {

// 0 and a new record (one reference for the caller), or 3 and none.
TRVStatus makeDppInfo(TRVDPPInfo** out);

TRVStatus makeDppEditor(TRVDPPInfoEditor** out, TRVBase* client, const wchar_t* path, int32_t startTimecode);

}  // namespace fake
