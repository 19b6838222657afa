#include "scc_file.h"

#include <algorithm>
#include <tuple>

#include "vorlan/captions/timecode_fields.h"

namespace vorlan::sccreader {

namespace {

constexpr size_t kRateCount = sizeof(SccFile::kRates) / sizeof(SccFile::kRates[0]);
// A time code, a tab and one pair.
constexpr size_t kShortestDataLine = 16;
constexpr size_t kDropMarkIndex = 8;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint8_t wordByte(std::string_view word, size_t at) {
  const int high = at < word.size() ? hexDigit(word[at]) : -1;
  const int low = at + 1 < word.size() ? hexDigit(word[at + 1]) : -1;
  return high < 0 || low < 0 ? 0x80 : static_cast<uint8_t>(high << 4 | low);
}

auto clockOrder(const trv::TimeFields& t) { return std::tie(t.hours, t.minutes, t.seconds, t.frames); }

}  // namespace

bool SccFile::fitRate(const SccLine& line, size_t pairs) {
  const trv::TimeFields& t = line.timecode;
  // The frames field must lie below the rate.
  bool stepped = false;
  while (t.frames >= kRates[rateStep_]) {
    if (rateStep_ + 1 == kRateCount) {
      invalid_ = true;
      break;
    }
    ++rateStep_;
    stepped = true;
  }
  if (stepped && t.frames < kRates[rateStep_]) previousFrames_ = captions::frameCount(previous_, kRates[rateStep_]);
  int64_t frames = captions::frameCount(t, kRates[rateStep_]);
  // The previous line's pairs must end before this line starts.
  auto fits = [&] { return static_cast<uint32_t>(frames - previousFrames_) >= previousPairs_; };
  if (!fits()) {
    if (t.hours == previous_.hours && t.minutes == previous_.minutes && t.seconds == previous_.seconds) {
      invalid_ = true;
    } else {
      while (!fits()) {
        if (rateStep_ + 1 == kRateCount) {
          invalid_ = true;
          break;
        }
        ++rateStep_;
        previousFrames_ = captions::frameCount(previous_, kRates[rateStep_]);
        frames = captions::frameCount(t, kRates[rateStep_]);
      }
    }
  }
  previous_ = t;
  previousFrames_ = frames;
  previousPairs_ = pairs;
  return true;
}

bool SccFile::parse(captions::LineReader& reader, const Warning& warn) {
  lines_.clear();
  tableBuilt_ = false;
  std::string line;
  reader.next(line);  // the header line
  bool first = true;
  int64_t number = 1;
  // Reused from line to line: a file of an hour is parsed without a heap
  // allocation per line beyond its pairs.
  std::vector<std::string_view> fields, words;
  while (reader.next(line)) {
    ++number;
    // Blank lines stand between data lines; any number of them is skipped.
    if (captions::isBlank(line)) continue;
    const auto where = [number] { return "line " + std::to_string(number); };
    if (line.size() < kShortestDataLine) {
      warn(where() + " is too short for a time code and a pair; skipped");
      continue;
    }
    const std::string_view text = captions::withoutLineEnd(line);
    captions::splitFields(text, "\t:; ", 5, fields);
    if (fields.size() != 5) {
      slots_.clear();
      return false;
    }
    SccLine data;
    const bool drop = text.size() > kDropMarkIndex && text[kDropMarkIndex] == ';';
    if (!captions::readClockFields(fields, drop, &data.timecode)) {
      warn(where() + " has a time code beyond the clock; skipped");
      continue;
    }
    if (!first && clockOrder(data.timecode) < clockOrder(previous_)) {
      warn(where() + " is out of time order; dropped");
      continue;
    }
    captions::splitFields(fields[4], " ", SIZE_MAX, words);
    data.pairs.reserve(words.size());
    for (std::string_view word : words) {
      data.pairs.push_back(static_cast<uint16_t>(wordByte(word, 0) << 8 | wordByte(word, 2)));
    }
    fitRate(data, data.pairs.size());
    lines_.push_back(std::move(data));
    first = false;
  }
  reader.close();
  if (reader.failed()) return false;
  buildTable(detectedRate());
  return true;
}

void SccFile::buildTable(int32_t rate) {
  if (rate == tableRate_ && tableBuilt_) {
    startFrame_ = builtStart_;
    frameCount_ = builtCount_;
    return;
  }
  layOut(rate);
  tableBuilt_ = true;
  builtStart_ = startFrame_;
  builtCount_ = frameCount_;
  cursor_ = 0;
}

void SccFile::layOut(int32_t rate) {
  tableRate_ = rate;
  slots_.clear();
  startFrame_ = 0;
  frameCount_ = 0;
  if (lines_.empty()) return;
  startFrame_ = captions::frameCount(lines_.front().timecode, rate);
  const SccLine& last = lines_.back();
  frameCount_ = captions::frameCount(last.timecode, rate) - startFrame_ + static_cast<int64_t>(last.pairs.size()) + 1;
  int64_t shift = 0, end = 0;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const int64_t c = captions::frameCount(lines_[i].timecode, rate);
    const int64_t k = static_cast<int64_t>(lines_[i].pairs.size());
    int64_t nextShift = shift;
    // Below the rate the time codes were made for, a line whose pairs run
    // into the next line pushes that line on; the push shrinks again where
    // there is room.
    if (rate < detectedRate() && i + 1 < lines_.size()) {
      const int64_t g = captions::frameCount(lines_[i + 1].timecode, rate) - c;
      if (g >= 0 && k > g) {
        nextShift = shift + k - g;
      } else if (shift > 0) {
        const int64_t room = static_cast<uint32_t>(g - k);
        nextShift = shift - std::min(shift, room);
      }
    }
    for (int64_t j = 0; j < k; ++j) {
      const int64_t slot = c + shift + j - startFrame_;
      if (slot < 0) continue;
      slots_.emplace_back(slot, lines_[i].pairs[static_cast<size_t>(j)]);
      end = std::max(end, slot + 1);
    }
    shift = nextShift;
  }
  frameCount_ = std::max(frameCount_ + shift, end);
  // A later line overwrites the frames of an earlier one where they meet.
  const auto earlier = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::adjacent_find(slots_.begin(), slots_.end(), [](const auto& a, const auto& b) {
        return a.first >= b.first;
      }) == slots_.end()) {
    return;
  }
  std::stable_sort(slots_.begin(), slots_.end(), earlier);
  std::vector<std::pair<int64_t, uint16_t>> unique;
  unique.reserve(slots_.size());
  for (const auto& slot : slots_) {
    if (!unique.empty() && unique.back().first == slot.first) {
      unique.back() = slot;
    } else {
      unique.push_back(slot);
    }
  }
  slots_ = std::move(unique);
}

uint16_t SccFile::pairAt(int64_t frame) const {
  const int64_t slot = frame - startFrame_;
  if (slots_.empty() || slot < 0 || slot >= frameCount_) return kNullPair;
  // Frames are read in order: the entry after the last one found is the
  // next one wanted, so the search starts there.
  size_t at = cursor_ < slots_.size() ? cursor_ : 0;
  if (slots_[at].first > slot && (at == 0 || slots_[at - 1].first >= slot)) {
    at = static_cast<size_t>(std::lower_bound(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(at), slot,
                                              [](const auto& entry, int64_t value) { return entry.first < value; }) -
                             slots_.begin());
  } else if (slots_[at].first < slot) {
    const auto from = slots_.begin() + static_cast<std::ptrdiff_t>(at);
    const auto near = from + std::min<std::ptrdiff_t>(4, slots_.end() - from);
    auto it = std::find_if(from, near, [slot](const auto& entry) { return entry.first >= slot; });
    if (it == near) {
      it = std::lower_bound(near, slots_.end(), slot, [](const auto& entry, int64_t value) { return entry.first < value; });
    }
    at = static_cast<size_t>(it - slots_.begin());
  }
  cursor_ = at;
  return at < slots_.size() && slots_[at].first == slot ? slots_[at].second : kNullPair;
}

}  // namespace vorlan::sccreader
