#pragma once
// Runs the OP1a metadata editor as the metadata editor job does, and tells
// where a file changed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "trv/filter.h"
#include "trv/property.h"

namespace vorlan::op1aedit::test {

namespace fs = std::filesystem;

struct EditResult {
  TRVStatus open = 0;   // 0 when the editor was made
  TRVStatus check = 0;  // the fit check (a null sample)
  TRVStatus first = 0;  // the first sample
};

// The file info first, then the records, the fit check, one sample and the
// end of the stream; `behind` (when given) is the next stage of the chain.
EditResult runEdit(const fs::path& file, const std::function<void(TRVFilter&)>& records,
                   TRVFilter* behind = nullptr);

// A copy of a fixture in a folder of the test's own.
fs::path copyInto(const fs::path& fixture, const fs::path& folder, const std::string& name);

std::vector<uint8_t> fileBytes(const fs::path& file);
// The offsets of the bytes that differ (the sizes must be equal).
std::vector<uint64_t> changedOffsets(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after);
// The header metadata region [start, end) of a file.
std::pair<uint64_t, uint64_t> headerRegion(const fs::path& file);

// MediaInfo's JSON for the file.
std::string mediainfo(const fs::path& file);

template <typename P>
void send(TRVFilter& f, const P& payload) {
  TRVProperty r;
  r.put(payload);
  f.setProperty(&r);
}

}  // namespace vorlan::op1aedit::test
