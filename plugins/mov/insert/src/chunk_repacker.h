#pragma once
// New samples of a track whose samples differ in size, written in place of
// consecutive old ones: chunk by chunk, the new samples are written from the
// first replaced sample's offset on, the chunk's old samples behind them
// follow right after them, and the size table gets the new sizes. No chunk
// moves; a chunk whose new content would not fit its old bytes is refused
// before anything of it is written. What every write replaces is kept in
// the insert's undo journal first (the writes go through the insert's
// journaled file). Pictures are replaced as a whole: when one of them
// fails, or the repacker is dropped before its last chunk is written, every
// byte the journal holds is put back as it was.
#include <cstdint>
#include <string>
#include <vector>

#include "trv/glue/file_reader.h"
#include "vorlan/common/journaled_file.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::movinsert {

class ChunkRepacker {
 public:
  // The track's samples from first (0-based) on are replaced; reader is
  // open on the target, which every write reaches through target (it
  // outlives the repacker).
  ChunkRepacker(const vorlan::mp4::MP4Track& track, trv::FileReader& reader, uint32_t first,
                vorlan::JournaledFile& target);
  ~ChunkRepacker();

  // The next sample; false (with error() telling why) when it cannot be
  // placed or a chunk failed to be written.
  bool write(const uint8_t* bytes, uint32_t size);
  // The next picture of a long-GOP track, with its composition offset (in
  // the track's ticks, counted from the first new picture's) and its
  // dependency byte, which replace the sample's entries in the
  // composition-offset and dependency tables when the track has them. The
  // first new picture keeps the composition time of the picture it
  // replaces, the others follow it.
  bool writePicture(const uint8_t* bytes, uint32_t size, int32_t compositionOffset, uint8_t dependency);
  // Index of the next sample to be replaced; whether none was taken yet.
  uint32_t next() const { return next_; }
  bool untouched() const { return next_ == first_; }
  // Writes the chunk in progress; false as write.
  bool finish();
  const std::string& error() const { return error_; }

 private:
  bool commit();
  bool fail(const std::string& text);
  // Writes bytes at offset; what they replace is kept in the journal first.
  bool put(uint64_t offset, const uint8_t* bytes, uint32_t size);
  // Puts back every byte the journal holds (for pictures).
  void undo();

  const vorlan::mp4::MP4Track& track_;
  trv::FileReader& reader_;
  vorlan::JournaledFile& target_;
  uint32_t first_;            // 0-based index of the first sample replaced
  uint32_t next_;             // and of the next one
  uint32_t chunk_ = 0;        // of the samples held, 0 before the first
  uint32_t chunkFirst_ = 0;   // index of the chunk's first replaced sample
  struct Sample {
    std::vector<uint8_t> bytes;
    int32_t compositionOffset = 0;
    uint8_t dependency = 0;
  };
  bool add(Sample sample);
  // The table entries of the held samples, appended to the writes to make.
  bool tableWrites(std::vector<std::pair<uint64_t, std::vector<uint8_t>>>* writes);

  bool pictures_ = false;
  bool failed_ = false;
  int64_t anchor_ = 0;        // added to the new pictures' composition offsets
  std::vector<Sample> held_;  // new samples of the chunk
  std::string error_;
};

}  // namespace vorlan::movinsert
