#pragma once
// The engine's own metadata editor job inside the stand-in, fed the same
// setter calls as the stand-in's job: every property record it sends down
// its chain is logged as one line "record <id> <hex>", the bytes from offset
// 4 up to the last one that is not zero, a text pointer written as the text
// in double quotes. The job is never started.
#include "trv/file_info.h"
#include "trv/jobs.h"

// Null when the job cannot be made.
TRVMetadataEditor* makeRecordingMetadataEditor(TRVFileInfo* info);
