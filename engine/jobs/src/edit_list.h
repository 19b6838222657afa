#pragma once
// The trim job's edit list: the base range of source A and the segments
// merged into it (fillers, cuts and replacements from source B).
#include <cstdint>
#include <list>
#include <vector>

namespace vorlan::jobs {

enum SegmentType : int32_t { kSegmentBase = 0, kSegmentFiller = 1, kSegmentLeader = 2, kSegmentCut = 3, kSegmentReplace = 4 };

struct Segment {
  int32_t start = 0;
  int32_t length = 0;
  int32_t sourceStart = 0;
  int32_t sourceCount = 0;
  int32_t type = kSegmentBase;
};

// Merges the kept segments, in call order, into a list that starts with the
// base range. A cut that covers a base range removes it; a cut over the
// first frames of the first range moves the start time code (added to
// *timecodeShift) by the frames cut.
std::list<Segment> buildEditList(const Segment& base, const std::vector<Segment>& segments, int64_t* timecodeShift);

// The frames the list puts out: base ranges and fillers by their lengths,
// replacements by their source-B counts, cuts none.
int64_t outputFrames(const std::list<Segment>& list);

}  // namespace vorlan::jobs
