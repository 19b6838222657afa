#pragma once
// New samples of a track whose samples differ in size, written in place of
// consecutive old ones: chunk by chunk, the new samples are written from the
// first replaced sample's offset on, the chunk's old samples behind them
// follow right after them, and the size table gets the new sizes. No chunk
// moves; a chunk whose new content would not fit its old bytes is refused
// before anything of it is written.
#include <cstdint>
#include <string>
#include <vector>

#include "trv/glue/file_reader.h"
#include "trv/glue/file_writer.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::movinsert {

class ChunkRepacker {
 public:
  // The track's samples from first (0-based) on are replaced; reader and
  // writer are open on the target.
  ChunkRepacker(const vorlan::mp4::MP4Track& track, trv::FileReader& reader, trv::FileWriter& writer, uint32_t first);

  // The next sample; false (with error() telling why) when it cannot be
  // placed or a chunk failed to be written.
  bool write(const uint8_t* bytes, uint32_t size);
  // Writes the chunk in progress; false as write.
  bool finish();
  const std::string& error() const { return error_; }

 private:
  bool commit();
  bool fail(const std::string& text);

  const vorlan::mp4::MP4Track& track_;
  trv::FileReader& reader_;
  trv::FileWriter& writer_;
  uint32_t next_;             // 0-based index of the next sample
  uint32_t chunk_ = 0;        // of the samples held, 0 before the first
  uint32_t chunkFirst_ = 0;   // index of the chunk's first replaced sample
  std::vector<std::vector<uint8_t>> held_;  // new samples of the chunk
  std::string error_;
};

}  // namespace vorlan::movinsert
