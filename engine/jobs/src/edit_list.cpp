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
      // (it moves the range's start), not one inside it.
      const bool startsInside = (s.type == kSegmentCut ? e < g : e <= g) && g < e + n - 1;
      const bool endsInside = e < g + a - 1 && g + a - 1 < e + n - 1;
      if (startsInside || endsInside) {
        applyInside(list, it, s, startsInside, endsInside, outputBefore ? nullptr : timecodeShift);
        placed = true;
        break;
      }
      if (s.type == kSegmentCut && g <= e && g + a >= e + n && n > 0) {
        // A cut over the whole range removes it.
        if (!outputBefore && timecodeShift) *timecodeShift += n;
        it = list.erase(it);
        continue;
      }
      if (g < e + n - 1) {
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
