/*
 * Builds output names from a pattern by filling in the tape id, the source file's base name and
 * the names of folders above the source. A NameTemplate holds these three inputs, and expand runs
 * the replacements in a fixed order, each on the result of the one before. A replacement that
 * throws hands back its input text unchanged. expandTargetName also refuses a result that cannot
 * stand as a single file name.
 */
#include "vorlan/tools/name_template.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "trv/file_info.h"

namespace vorlan::tools {

namespace {

constexpr const char* kTapeName = "[tapeName]";
constexpr const char* kFilename = "[filename]";
constexpr size_t kFilenameLength = 10;

// The elements of a path: empty elements and "." are skipped, ".." takes
// away the element before it (and stays at the start of a relative path).
struct ParsedPath {
  std::vector<std::string> folders;
  std::string name;  // the last element; empty when the path ends with '/'
};

ParsedPath parsePath(const std::string& path) {
  std::vector<std::string> elements;
  size_t start = 0;
  const bool absolute = !path.empty() && path[0] == '/';
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string element = path.substr(start, end - start);
    const bool last = end == path.size();
    if (element == "..") {
      // "a/../b" drops "a". With nothing left to drop, ".." vanishes in an absolute path, as the
      // root has no parent, but is kept in a relative one: "a/../../b" gives the folder ".." and
      // the name "b".
      if (!elements.empty() && elements.back() != "..")
        elements.pop_back();
      else if (!absolute)
        elements.push_back(element);
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    if (last) {
      ParsedPath parsed;
      // Only an ordinary last element counts as a name. "/a/b" gives the folder "a" and the name
      // "b"; "/a/b/" ends in an empty element, so both are folders.
      const bool endsWithName = !element.empty() && element != "." && element != ".." && !elements.empty();
      if (endsWithName) {
        parsed.name = elements.back();
        elements.pop_back();
      }
      parsed.folders = std::move(elements);
      return parsed;
    }
    start = end + 1;
  }
  return {};
}

// Cuts at the last dot only: "clip.01.mov" becomes "clip.01". A name whose only dot comes first,
// such as ".hidden", stays whole.
std::string baseName(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string replaceAll(const std::string& text, const std::string& what, const std::string& with) {
  std::string result;
  size_t from = 0;
  // The search moves on through the original text, so inserted text is not scanned again and a
  // replacement that contains the placeholder cannot loop forever.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
    result.append(text, from, at - from).append(with);
    from = at + what.size();
  }
  return result.append(text, from);
}

// A folder placeholder at text[at]: "[", any number of "../", "dirname]".
// Its length and its number of steps, or a length of 0.
struct DirnameMatch {
  size_t length = 0;
  size_t steps = 0;
};

DirnameMatch dirnameAt(const std::string& text, size_t at) {
  static constexpr std::string_view kStep = "../";
  static constexpr std::string_view kTail = "dirname]";
  if (text[at] != '[') return {};
  size_t pos = at + 1;
  size_t steps = 0;
  while (text.compare(pos, kStep.size(), kStep) == 0) {
    pos += kStep.size();
    ++steps;
  }
  if (text.compare(pos, kTail.size(), kTail) != 0) return {};
  // Counted from the bracket: "[dirname]" gives length 9 and 0 steps, "[../dirname]" gives length
  // 12 and 1 step.
  return {pos + kTail.size() - at, steps};
}

std::string currentFolder() {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

NameTemplate::NameTemplate(std::string sourcePath, std::optional<std::string> tapeId, std::string sourceFolder)
    : sourcePath_(std::move(sourcePath)), tapeId_(std::move(tapeId)), sourceFolder_(std::move(sourceFolder)) {
  if (sourceFolder_.empty()) sourceFolder_ = currentFolder();
  // The closing slash makes parsePath treat the last element as a folder, not as a file name. If
  // the current folder could not be read, the path is just "/" and has no folders.
  sourceFolder_ += '/';
}

NameTemplate NameTemplate::forSource(const std::string& sourcePath, TRVFileInfo* info,
                                     const std::string& sourceFolder) {
  std::optional<std::string> tapeId;
  if (info) {
    const char* id = info->getTapeId();
    // Without file info the tape id stays unset and "[tapeName]" is left in the text; with info
    // but a null id it is an empty string, which removes the placeholder.
    tapeId = id ? id : "";
  }
  return NameTemplate(sourcePath, std::move(tapeId), sourceFolder);
}

std::string NameTemplate::expand(const std::string& pattern) const {
  return replaceDirname(replaceFilename(replaceTapeName(pattern)));
}

std::optional<std::string> NameTemplate::expandTargetName(const std::string& pattern) const {
  std::string name = expand(pattern);
  if (!isSafeTargetName(name)) return std::nullopt;
  return name;
}

std::string NameTemplate::replaceTapeName(const std::string& text) const {
  if (!tapeId_) return text;
  try {
    return replaceAll(text, kTapeName, *tapeId_);
  } catch (...) {
    return text;
  }
}

std::string NameTemplate::replaceFilename(const std::string& text) const {
  // With no source path the placeholder stays in the text, whereas a source path that ends in a
  // slash has no name and turns it into nothing.
  if (text.size() < kFilenameLength || text.find(kFilename) == std::string::npos || sourcePath_.empty()) return text;
  try {
    const ParsedPath parsed = parsePath(sourcePath_);
    return replaceAll(text, kFilename, parsed.name.empty() ? std::string() : baseName(parsed.name));
  } catch (...) {
    return text;
  }
}

std::string NameTemplate::replaceDirname(const std::string& text) const {
  try {
    const std::vector<std::string> folders = parsePath(sourceFolder_).folders;
    std::string result;
    size_t copied = 0;
    for (size_t at = text.find('['); at != std::string::npos; at = text.find('[', at + 1)) {
      const DirnameMatch match = dirnameAt(text, at);
      if (match.length == 0) continue;
      const size_t steps = match.steps;
      result.append(text, copied, at - copied);
      // Steps count upwards from the innermost folder. For "/media/day1/cardA", "[../dirname]_x"
      // picks index 3 - 1 - 1 = 1 and gives "day1_x". Too many steps remove the placeholder and
      // insert nothing.
      if (steps < folders.size()) result += folders[folders.size() - 1 - steps];
      copied = at + match.length;
      // The loop searches from at + 1, which is now the first character after the placeholder, so
      // two placeholders side by side are both found.
      at = copied - 1;
    }
    return result.append(text, copied);
  } catch (...) {
    return text;
  }
}

bool isSafeTargetName(const std::string& name) {
  // ".." matters only as a path element: "shot..01.mov" is an ordinary name.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace vorlan::tools
