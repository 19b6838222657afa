#pragma once
// Text lines of a caption file, read through a 64 KiB buffer. A line ends
// with LF, CR LF or a lone CR and keeps its line end; it holds at most 8,095
// characters (a longer one comes in pieces); NUL and other bytes are kept as
// they are.
#include <cstdint>
#include <string>
#include <vector>

#include "trv/glue/file_reader.h"

namespace vorlan::captions {

class LineReader {
 public:
  static constexpr size_t kMaxLine = 8095;

  bool open(const wchar_t* path);
  // Lines of text held in memory instead of a file.
  void openText(std::string_view text);
  // The next line into line; false at the end of the file or on a read error.
  bool next(std::string& line);
  bool failed() const { return failed_; }
  void close() { file_.close(); }

 private:
  bool fill();

  trv::FileReader file_;
  std::vector<char> buffer_;
  size_t position_ = 0, end_ = 0;
  bool atEnd_ = false, failed_ = false;
};

// The line without its line end (LF, CR LF or a lone CR).
std::string_view withoutLineEnd(std::string_view line);
// True for a line of spaces, tabs and line ends only.
bool isBlank(std::string_view line);

}  // namespace vorlan::captions
