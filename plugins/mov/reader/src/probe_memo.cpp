/*
 * Keeps a short list of decoder answers, newest stored first, behind one lock held during both
 * lookup and change.
 */
#include "probe_memo.h"

#include <deque>
#include <mutex>
#include <utility>

namespace vorlan::mov {

namespace {

constexpr size_t kKept = 4;

struct Entry {
  ProbeInput input;
  ProbeAnswer answer;
};

std::mutex& memoLock() {
  static std::mutex lock;
  return lock;
}

std::deque<Entry>& memo() {
  static std::deque<Entry> entries;
  return entries;
}

bool same(const ProbeInput& a, const ProbeInput& b) {
  return a.codec == b.codec && a.pixelFormat == b.pixelFormat && a.config == b.config && a.picture == b.picture;
}

}  // namespace

std::optional<ProbeAnswer> rememberedProbe(const ProbeInput& input) {
  std::lock_guard<std::mutex> hold(memoLock());
  // A hit does not move its entry, so the one stored longest ago is dropped first, however often
  // it is found.
  for (const Entry& e : memo())
    if (same(e.input, input)) return e.answer;
  return std::nullopt;
}

void rememberProbe(ProbeInput input, const ProbeAnswer& answer) {
  std::lock_guard<std::mutex> hold(memoLock());
  auto& entries = memo();
  // Removing the old entry first lets a repeated input move to the front without taking two of the
  // kKept places.
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (same(it->input, input)) {
      entries.erase(it);
      break;
    }
  }
  entries.push_front(Entry{std::move(input), answer});
  if (entries.size() > kKept) entries.pop_back();
}

}  // namespace vorlan::mov
