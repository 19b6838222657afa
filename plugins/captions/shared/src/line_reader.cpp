#include "vorlan/captions/line_reader.h"

#include <algorithm>
#include <cstring>

namespace vorlan::captions {

namespace {
constexpr int32_t kBufferSize = 65536;
}  // namespace

bool LineReader::open(const wchar_t* path) {
  buffer_.assign(kBufferSize, '\0');
  position_ = end_ = 0;
  atEnd_ = failed_ = false;
  return file_.open(path);
}

void LineReader::openText(std::string_view text) {
  file_.close();
  buffer_.assign(text.begin(), text.end());
  position_ = 0;
  end_ = buffer_.size();
  atEnd_ = true;
  failed_ = false;
}

bool LineReader::fill() {
  if (atEnd_) return false;
  int32_t length = kBufferSize;
  if (!file_.read(buffer_.data(), &length)) {
    failed_ = !file_.eof();
    atEnd_ = true;
    return false;
  }
  position_ = 0;
  end_ = static_cast<size_t>(length);
  if (length == 0) atEnd_ = true;
  return length > 0;
}

bool LineReader::next(std::string& line) {
  line.clear();
  while (line.size() < kMaxLine) {
    if (position_ == end_ && !fill()) break;
    const size_t room = std::min(end_ - position_, kMaxLine - line.size());
    const char* start = buffer_.data() + position_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', room));
    const size_t before = newline != nullptr ? static_cast<size_t>(newline - start) : room;
    // A CR not followed by LF ends a line too (files of old Mac tools).
    const auto* cr = static_cast<const char*>(std::memchr(start, '\r', before));
    if (cr != nullptr && cr + 1 < start + before) {
      const size_t taken = static_cast<size_t>(cr - start) + 1;
      line.append(start, taken);
      position_ += taken;
      break;
    }
    const size_t taken = newline != nullptr ? before + 1 : room;
    line.append(start, taken);
    position_ += taken;
    if (newline != nullptr) break;
    if (cr != nullptr) {
      // A CR last in the buffer ends the line, with the LF that may start
      // the next buffer; a full line leaves that LF to the next read.
      if (line.size() < kMaxLine && (position_ < end_ || fill()) && buffer_[position_] == '\n') {
        line.push_back('\n');
        ++position_;
      }
      break;
    }
  }
  return !line.empty();
}

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool isBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

}  // namespace vorlan::captions
