#include "edit_list.h"

namespace vorlan::jobs {
namespace {

using List = std::list<Segment>;

Segment baseNode(int32_t start, int32_t length) { return Segment{start, length, 0, 0, kSegmentBase}; }

// Applies segment s to the base node at it; s starts or ends inside it.
void applyInside(List& list, List::iterator it, const Segment& s, bool startsInside, bool endsInside,
                 int64_t* shift) {
  Segment& n = *it;
  const int32_t e = n.start, len = n.length, g = s.start, a = s.length;
  switch (s.type) {
    case kSegmentFiller:
    case kSegmentLeader:
      if (g <= e) {
        list.insert(it, s);
      } else {
        n.length = g - e;
        auto after = std::next(it);
        list.insert(after, s);
        list.insert(after, baseNode(g, len - (g - e)));
      }
      break;
    case kSegmentCut:
      if (startsInside && endsInside) {
        n.length = g - e;
        auto after = std::next(it);
        list.insert(after, s);
        list.insert(after, baseNode(g + a, e + len - (g + a)));
      } else if (startsInside) {
        n.length = g - e;
        list.insert(std::next(it), s);
      } else {
        n = baseNode(g + a, len - (g + a - e));
        list.insert(it, s);
        if (shift) *shift += g + a - e;
      }
      break;
    default: {  // replacement
      n.length = g <= e ? 0 : g - e;
      auto after = std::next(it);
      list.insert(after, s);
      list.insert(after, baseNode(g + a, e + len - (g + a)));
      break;
    }
  }
}

// A cut that started inside an earlier piece of the base and runs on past
// its end also cuts the pieces after it, up to its last frame.
void cutOn(List& list, List::iterator it, int64_t cutLast) {
  while (it != list.end()) {
    if (it->type != kSegmentBase) {
      ++it;
      continue;
    }
    const int64_t last = int64_t{it->start} + it->length - 1;
    if (it->start > cutLast) return;
    if (last <= cutLast) {
      it = list.erase(it);
      continue;
    }
    *it = baseNode(static_cast<int32_t>(cutLast + 1), static_cast<int32_t>(last - cutLast));
    return;
  }
}

}  // namespace

List buildEditList(const Segment& base, const std::vector<Segment>& segments, int64_t* timecodeShift) {
  List list{base};
  for (const Segment& s : segments) {
    const int32_t g = s.start, a = s.length;
    bool placed = false;
    bool outputBefore = false;
    for (auto it = list.begin(); it != list.end();) {
      if (it->type != kSegmentBase) {
        outputBefore |= it->type != kSegmentCut;
        ++it;
        continue;
      }
      const int32_t e = it->start, n = it->length;
      // A cut from the range's first frame is a cut over its first frames
      // (it moves the range's start), not one inside it. The range's last
      // frame e + n - 1 is inside it too: a segment that starts on it cuts,
      // replaces or goes in front of that frame; one that ends on the first
      // frame covers it.
      const int64_t last = int64_t{e} + n - 1, segmentLast = int64_t{g} + a - 1;
      const bool startsInside = (s.type == kSegmentCut ? e < g : e <= g) && g <= last;
      const bool endsInside = e <= segmentLast && segmentLast < last;
      if (startsInside || endsInside) {
        applyInside(list, it, s, startsInside, endsInside, outputBefore ? nullptr : timecodeShift);
        // The piece keeps frames before the cut, so nothing after it moves
        // the start time code.
        if (s.type == kSegmentCut && startsInside && segmentLast > last) cutOn(list, std::next(it, 2), segmentLast);
        placed = true;
        break;
      }
      if (s.type == kSegmentCut && g <= e && g + a >= e + n && n > 0) {
        // A cut over the whole range removes it.
        if (!outputBefore && timecodeShift) *timecodeShift += n;
        it = list.erase(it);
        continue;
      }
      if (g < last) {
        list.insert(it, s);
        placed = true;
        break;
      }
      outputBefore |= n > 0;
      ++it;
    }
    if (!placed) list.push_back(s);
  }
  // Ranges that nothing remains of put out nothing.
  list.remove_if([](const Segment& s) { return s.type == kSegmentBase && s.length <= 0; });
  return list;
}

int64_t outputFrames(const List& list) {
  int64_t total = 0;
  for (const Segment& s : list) {
    if (s.type == kSegmentReplace) total += s.sourceCount;
    else if (s.type != kSegmentCut) total += s.length;
  }
  return total;
}

}  // namespace vorlan::jobs
