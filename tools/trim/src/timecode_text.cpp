/*
 * Turns time-code text into a frame count and back-checks the label. timecodeFromString widens the
 * text to UTF-16 units, reads four two-unit fields at fixed places and clamps them into a record;
 * toFrames then hands that record to timecodeFieldsToFrames. Since toFrames counts skipped
 * drop-frame labels too, namesAFrame has to be asked separately.
 */
#include "timecode_text.h"

#include <algorithm>
#include <cctype>

#include "vorlan/tools/timecode.h"

namespace vorlan::tools {

namespace {

// The text as UTF-16 code units; bytes that are no UTF-8 count one unit each.
std::u16string utf16Units(const std::string& text) {
  std::u16string units;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
    bool valid = length > 0 && i + length <= text.size();
    // The shift keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    uint32_t code = length == 1 ? byte : length ? byte & (0x7F >> length) : 0;
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      // Only one byte is consumed, so the bytes after it are tried again as starts of their own.
      units.push_back(0xDC00 | byte);
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // Above the 16-bit range a surrogate pair is needed: U+1F600 leaves 0xF600, giving 0xD83D
      // and 0xDE00.
      code -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 | (code >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 | (code & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return units;
}

// The range check comes first because the cast alone would turn U+0120 into a space.
bool isSpace(char16_t c) { return c < 0x80 && std::isspace(static_cast<unsigned char>(c)); }

// A decimal integer with white space around it and an optional sign; 0 when
// the field holds anything else.
int32_t fieldValue(const std::u16string& field) {
  size_t begin = 0, end = field.size();
  while (begin < end && isSpace(field[begin])) ++begin;
  while (end > begin && isSpace(field[end - 1])) --end;
  bool negative = false;
  if (begin < end && (field[begin] == u'+' || field[begin] == u'-')) negative = field[begin++] == u'-';
  if (begin == end) return 0;
  // Callers pass two units, so the value cannot overflow.
  int32_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (field[i] < u'0' || field[i] > u'9') return 0;
    value = value * 10 + (field[i] - u'0');
  }
  return negative ? -value : value;
}

}  // namespace

uint32_t TimecodeText::toFrames() const {
  return timecodeFieldsToFrames(hours, minutes, seconds, frames, fps, dropFrame != 0);
}

// At 30, 00:01:00;00 would count 1800 - 2 = 1798, the frame of 00:00:59;28.
bool TimecodeText::namesAFrame() const {
  if (dropFrame == 0 || fps <= 0 || minutes % 10 == 0 || seconds != 0) return true;
  return frames >= droppedFramesPerMinute(static_cast<uint32_t>(fps));
}

TimecodeText timecodeFromString(const std::string& text, int32_t fps) {
  TimecodeText record;
  record.fps = fps;
  const std::u16string units = utf16Units(text);
  // Also keeps the substr positions and units[8] in bounds.
  if (units.size() != 11) return record;
  const auto field = [&](size_t at) { return fieldValue(units.substr(at, 2)); };
  record.hours = std::clamp(field(0), 0, 23);
  record.minutes = std::clamp(field(3), 0, 59);
  record.seconds = std::clamp(field(6), 0, 59);
  // Without a positive rate the upper bound stays 0, as std::clamp needs low <= high.
  record.frames = std::clamp(field(9), 0, fps > 0 ? fps - 1 : 0);
  record.dropFrame = units[8] == u';' ? 1 : 0;
  return record;
}

uint32_t timecodeFieldsToFrames(int32_t hours, int32_t minutes, int32_t seconds, int32_t frames, int32_t fps,
                                bool dropFrame) {
  const uint32_t totalMinutes = static_cast<uint32_t>(hours) * 60u + static_cast<uint32_t>(minutes);
  const uint32_t count =
      (totalMinutes * 60u + static_cast<uint32_t>(seconds)) * static_cast<uint32_t>(fps) + static_cast<uint32_t>(frames);
  if (!dropFrame) return count;
  const auto dropped = static_cast<uint32_t>(droppedFramesPerMinute(static_cast<uint32_t>(fps)));
  // Every tenth minute drops nothing: 00:10:00;00 at 30 is 18000 - 2 * (10 - 1) = 17982.
  return count - dropped * (totalMinutes - totalMinutes / 10u);
}

}  // namespace vorlan::tools
