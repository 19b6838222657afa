#include "scc_file.h"

#include <algorithm>
#include <array>
#include <limits>

#include "vorlan/captions/timecode_fields.h"
#include "vorlan/common/hex_digit.h"

namespace vorlan::sccreader {

namespace {

constexpr size_t kRateCount = sizeof(SccFile::kRates) / sizeof(SccFile::kRates[0]);
// A time code, a tab and one pair.
constexpr size_t kShortestDataLine = 16;
constexpr size_t kDropMarkIndex = 8;

uint8_t wordByte(std::string_view word, size_t at) {
  const int high = at < word.size() ? hexDigitValue(word[at]) : -1;
  const int low = at + 1 < word.size() ? hexDigitValue(word[at + 1]) : -1;
  return high < 0 || low < 0 ? 0x80 : static_cast<uint8_t>(high << 4 | low);
}

// The value of a hexadecimal digit of either case; 16 for any other byte.
constexpr std::array<uint8_t, 256> kHexValues = [] {
  std::array<uint8_t, 256> values{};
  for (int c = 0; c < 256; ++c) {
    const int digit = hexDigitValue(static_cast<char>(c));
    values[static_cast<size_t>(c)] = static_cast<uint8_t>(digit < 0 ? 16 : digit);
  }
  return values;
}();

uint32_t hexValue(char c) { return kHexValues[static_cast<uint8_t>(c)]; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int32_t twoDigits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// A data line as writers write it: "HH:MM:SS:FF" (";" before the frames
// when drop-frame) with minutes and seconds on the clock, a tab, and words
// of four hexadecimal digits one space apart up to the line end. Its time
// code, and its pairs appended to pairs; false, pairs as they were, for any
// other line, which the fields of the line are split for.
bool readPlainLine(std::string_view text, trv::TimeFields* timecode, std::vector<uint16_t>& pairs) {
  constexpr size_t kLead = 12, kWord = 5;
  if (text.size() < kLead + 4 || (text.size() - kLead + 1) % kWord != 0) return false;
  const char* p = text.data();
  if (!isDigit(p[0]) || !isDigit(p[1]) || p[2] != ':' || !isDigit(p[3]) || !isDigit(p[4]) || p[5] != ':' ||
      !isDigit(p[6]) || !isDigit(p[7]) || (p[8] != ':' && p[8] != ';') || !isDigit(p[9]) || !isDigit(p[10]) ||
      p[11] != '\t') {
    return false;
  }
  trv::TimeFields t;
  t.hours = twoDigits(p);
  t.minutes = twoDigits(p + 3);
  t.seconds = twoDigits(p + 6);
  t.frames = twoDigits(p + 9);
  t.dropFlag = p[8] == ';' ? 1 : 0;
  if (t.minutes > 59 || t.seconds > 59) return false;
  const size_t count = (text.size() - kLead + 1) / kWord, at = pairs.size();
  pairs.resize(at + count);
  uint16_t* out = pairs.data() + at;
  // Any byte that is no digit sets bit 4 of its value, and of the OR of all.
  uint32_t odd = 0;
  const char* word = p + kLead;
  for (size_t i = 0; i < count; ++i, word += kWord) {
    const uint32_t a = hexValue(word[0]), b = hexValue(word[1]), c = hexValue(word[2]), d = hexValue(word[3]);
    odd |= a | b | c | d;
    if (i + 1 < count && word[4] != ' ') odd = 16;
    out[i] = static_cast<uint16_t>(a << 12 | b << 8 | c << 4 | d);
  }
  if ((odd & 16) != 0) {
    pairs.resize(at);
    return false;
  }
  *timecode = t;
  return true;
}

// A line read that ends before its line does: it holds as many characters
// as a read gives and no line end.
bool isCutPiece(const std::string& piece) {
  return piece.size() == captions::LineReader::kMaxLine && piece.back() != '\n' && piece.back() != '\r';
}

// The characters of a word that give its pair.
constexpr size_t kWordDigits = 4;

}  // namespace

void SccFile::readRestOfLine(captions::LineReader& reader, std::string& piece, std::string carry,
                             std::vector<std::string_view>& words) {
  // The cut word of each piece is read with the start of the next one; only
  // its first digits count, so no more of it is kept.
  std::string pending;
  bool cut = true;
  while (cut && reader.next(piece)) {
    cut = isCutPiece(piece);
    pending.assign(carry);
    pending.append(captions::withoutLineEnd(piece));
    carry.clear();
    captions::splitFields(pending, " ", SIZE_MAX, words);
    if (cut && !words.empty() && pending.back() != ' ') {
      carry.assign(words.back().substr(0, kWordDigits));
      words.pop_back();
    }
    for (std::string_view word : words) {
      pairs_.push_back(static_cast<uint16_t>(wordByte(word, 0) << 8 | wordByte(word, 2)));
    }
  }
  if (!carry.empty()) pairs_.push_back(static_cast<uint16_t>(wordByte(carry, 0) << 8 | wordByte(carry, 2)));
}

void SccFile::skipRestOfLine(captions::LineReader& reader, std::string& piece) {
  while (isCutPiece(piece) && reader.next(piece)) {
  }
}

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
  pairs_.clear();
  tableBuilt_ = false;
  forgetSpan();
  std::string line;
  reader.next(line);  // the header line
  skipRestOfLine(reader, line);
  bool first = true;
  int64_t number = 1;
  int32_t dayHours = 0;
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
    // A line longer than a read goes on in the reads after it.
    const bool cut = isCutPiece(line);
    const std::string_view text = captions::withoutLineEnd(line);
    SccLine data;
    data.first = static_cast<uint32_t>(pairs_.size());
    if (cut || !readPlainLine(text, &data.timecode, pairs_)) {
      captions::splitFields(text, "\t:; ", 5, fields);
      if (fields.size() != 5) {
        runs_.clear();
        resolved_.clear();
        return false;
      }
      const bool drop = text.size() > kDropMarkIndex && text[kDropMarkIndex] == ';';
      if (!captions::readClockFields(fields, drop, &data.timecode)) {
        warn(where() + " has a time code beyond the clock; skipped");
        skipRestOfLine(reader, line);
        continue;
      }
      captions::splitFields(fields[4], " ", SIZE_MAX, words);
      // The last word of a cut line may go on in the next read.
      std::string carry;
      if (cut && text.back() != ' ') {
        carry.assign(words.back().substr(0, kWordDigits));
        words.pop_back();
      }
      for (std::string_view word : words) {
        pairs_.push_back(static_cast<uint16_t>(wordByte(word, 0) << 8 | wordByte(word, 2)));
      }
      if (cut) readRestOfLine(reader, line, std::move(carry), words);
    }
    // Past midnight the clock starts again: such lines count on into the
    // next day, after the lines before them.
    captions::countIntoDay(first ? nullptr : &previous_, data.timecode, dayHours);
    if (!first && captions::clockOrder(data.timecode) < captions::clockOrder(previous_)) {
      pairs_.resize(data.first);
      warn(where() + " is out of time order; dropped");
      continue;
    }
    data.count = static_cast<uint32_t>(pairs_.size() - data.first);
    fitRate(data, data.count);
    lines_.push_back(data);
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
}

void SccFile::layOut(int32_t rate) {
  forgetSpan();
  tableRate_ = rate;
  runs_.clear();
  resolved_.clear();
  resolvedTable_ = false;
  startFrame_ = 0;
  frameCount_ = 0;
  if (lines_.empty()) return;
  startFrame_ = captions::frameCount(lines_.front().timecode, rate);
  const SccLine& last = lines_.back();
  frameCount_ = captions::frameCount(last.timecode, rate) - startFrame_ + static_cast<int64_t>(last.count) + 1;
  runs_.reserve(lines_.size());
  int64_t shift = 0, end = 0;
  // Every run starts after the one before ends.
  bool apart = true;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const int64_t c = captions::frameCount(lines_[i].timecode, rate);
    const int64_t k = static_cast<int64_t>(lines_[i].count);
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
    // Pair j goes to the slot from + j; those before the table are left out.
    const int64_t from = c + shift - startFrame_;
    const int64_t skip = from < 0 ? std::min(-from, k) : 0;
    if (skip < k) {
      const int64_t slot = from + skip;
      if (!runs_.empty() && slot < runs_.back().slot + static_cast<int64_t>(runs_.back().count)) apart = false;
      runs_.push_back({slot, lines_[i].first + static_cast<uint32_t>(skip), static_cast<uint32_t>(k - skip)});
      end = std::max(end, from + k);
    }
    shift = nextShift;
  }
  frameCount_ = std::max(frameCount_ + shift, end);
  if (!apart) resolveOverlaps();
}

void SccFile::resolveOverlaps() {
  // A later line overwrites the frames of an earlier one where they meet.
  std::vector<std::pair<int64_t, uint16_t>> slots;
  for (const Run& run : runs_) {
    for (uint32_t j = 0; j < run.count; ++j) slots.emplace_back(run.slot + j, pairs_[run.first + j]);
  }
  std::stable_sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  runs_.clear();
  resolved_.reserve(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    if (i + 1 < slots.size() && slots[i + 1].first == slots[i].first) continue;
    const int64_t slot = slots[i].first;
    if (!runs_.empty() && runs_.back().slot + static_cast<int64_t>(runs_.back().count) == slot) {
      ++runs_.back().count;
    } else {
      runs_.push_back({slot, static_cast<uint32_t>(resolved_.size()), 1});
    }
    resolved_.push_back(slots[i].second);
  }
  resolvedTable_ = true;
}

uint16_t SccFile::findPair(int64_t slot) const {
  if (runs_.empty()) return kNullPair;
  if (slot < 0 || slot >= frameCount_) {
    // Outside the table: null pairs up to it, or from its end on.
    spanFrom_ = slot < 0 ? std::numeric_limits<int64_t>::min() : frameCount_;
    spanTo_ = slot < 0 ? 0 : std::numeric_limits<int64_t>::max();
    spanPairs_ = nullptr;
    return kNullPair;
  }
  // The first run starting after the slot; the one before may hold it.
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), slot,
                                      [](int64_t value, const Run& run) { return value < run.slot; });
  spanTo_ = after == runs_.end() ? frameCount_ : after->slot;
  spanFrom_ = 0;
  spanPairs_ = nullptr;
  if (after != runs_.begin()) {
    const Run& run = *(after - 1);
    const int64_t end = run.slot + static_cast<int64_t>(run.count);
    if (slot < end) {
      spanFrom_ = run.slot;
      spanTo_ = end;
      spanPairs_ = (resolvedTable_ ? resolved_ : pairs_).data() + run.first;
      return spanPairs_[slot - spanFrom_];
    }
    spanFrom_ = end;
  }
  return kNullPair;
}

}  // namespace vorlan::sccreader
