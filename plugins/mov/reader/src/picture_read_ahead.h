#pragma once
// Pictures read ahead in runs: while a movie is read picture after picture,
// the pictures that follow one another in the file (a chunk's, or one a
// movie fragment with only the fragment's header between them) are read by
// one scattered read straight into their own samples, up to kRunBytes at a
// time, instead of one system call each. Only reads in order fill a run;
// any other picture is read alone, and what was read ahead of it dropped.
#include <cstdint>
#include <deque>

#include "movie_description.h"
#include "trv/sample.h"

namespace vorlan::mov {

class PictureReadAhead {
 public:
  // A picture's look-ups, made when it is planned.
  struct Picture {
    uint32_t id = 0;
    uint32_t size = 0;
    uint64_t offset = 0;
    uint64_t renderingOffset = 0;
    bool sync = false;
  };

  static constexpr uint64_t kRunBytes = 1048576;
  static constexpr uint32_t kRunPictures = 64;
  // Bytes between two pictures that a run reads over (a fragment's header).
  static constexpr uint64_t kMostBetween = 4096;

  PictureReadAhead() = default;
  ~PictureReadAhead() { clear(); }
  PictureReadAhead(const PictureReadAhead&) = delete;
  PictureReadAhead& operator=(const PictureReadAhead&) = delete;

  // The sample of picture id of the track, with its look-ups: taken from
  // the run read ahead, else, when id follows the picture asked for last,
  // from a run read from id on; null when neither holds it (the caller
  // reads it alone). The caller gets the reference.
  TRVDataSample* take(MovieDescription& description, const VideoRecord& video, uint32_t id, Picture* picture);
  void clear();

 private:
  struct Entry {
    Picture picture;
    TRVDataSample* data = nullptr;
  };
  // Plans the pictures from id on and reads them; false when fewer than
  // two pictures would be read, or the read fails for the first.
  bool fill(MovieDescription& description, const VideoRecord& video, uint32_t id);
  bool plan(MovieDescription& description, int32_t trackId, uint32_t id, Picture* picture) const;

  std::deque<Entry> ahead_;
  uint32_t last_ = 0;  // the picture asked for last (0: none)
};

}  // namespace vorlan::mov
