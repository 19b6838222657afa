#pragma once
// An independent walk over a written movie: every box inside its parent,
// the tables of each track consistent with one another and their chunks
// inside the media data.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace movwritertest {

struct TrackTables {
  std::string handler;
  uint64_t samples = 0;       // stsz count
  uint64_t sttsSamples = 0;
  uint64_t chunks = 0;        // co64/stco entries
  uint64_t stscSamples = 0;   // samples the stsc runs give for that many chunks
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> chunkBytes;  // bytes of each chunk's samples
  uint64_t syncSamples = 0;
  uint64_t cttsSamples = 0;
  uint64_t sdtpSamples = 0;
  bool wideOffsets = false;
};

struct MovieLayout {
  std::vector<std::string> topLevel;  // box types in file order
  uint64_t mdatData = 0;              // first byte after the mdat header
  uint64_t fileSize = 0;
  std::vector<TrackTables> tracks;
  std::vector<std::string> problems;  // empty when every check holds
};

MovieLayout checkMovie(const std::filesystem::path& file);

}  // namespace movwritertest
