#include "vorlan/common/partial_target_name.h"

#include "vorlan/common/file_name_limit.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan {

namespace {

// What a partial name leaves of the longest name to the suffix its writer
// adds.
constexpr size_t kWriterSuffixBytes = 24;

// The stem and extension of a file name; a leading dot is part of the stem.
template <typename Char>
void splitExtension(std::basic_string_view<Char> name, std::basic_string_view<Char>& stem,
                    std::basic_string_view<Char>& extension) {
  const size_t dot = name.rfind(Char('.'));
  const bool none = dot == std::basic_string_view<Char>::npos || dot == 0;
  stem = none ? name : name.substr(0, dot);
  extension = none ? std::basic_string_view<Char>() : name.substr(dot);
}

// Strips "<digits>" from the end of `text`; false when there are none.
bool stripNumber(std::string_view& text) {
  size_t digits = 0;
  while (digits < text.size() && text[text.size() - 1 - digits] >= '0' && text[text.size() - 1 - digits] <= '9')
    ++digits;
  if (digits == 0) return false;
  text.remove_suffix(digits);
  return true;
}

}  // namespace

std::wstring partialTargetName(std::wstring_view name, uint64_t pid, uint64_t n) {
  std::wstring_view stem, extension;
  splitExtension(name, stem, extension);
  const std::wstring mark = L".part-" + std::to_wstring(pid) + L"-" + std::to_wstring(n);
  const size_t around = 1 + toUtf8(mark).size() + toUtf8(extension).size() + kWriterSuffixBytes;
  const std::wstring cut =
      fromUtf8(cutFileName(toUtf8(stem), around < kMaxFileNameBytes ? kMaxFileNameBytes - around : 0));
  std::wstring out = L".";
  out += cut;
  out += mark;
  out.append(extension);
  return out;
}

std::wstring partialTargetPath(std::wstring_view path, uint64_t pid, uint64_t n) {
  const size_t slash = path.rfind(L'/');
  const std::wstring_view folder = slash == std::wstring_view::npos ? std::wstring_view() : path.substr(0, slash + 1);
  const std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
  return std::wstring(folder) + partialTargetName(name, pid, n);
}

// The stem of a partial name without its extension: the text between the
// leading dot and ".part-<pid>-<n>"; empty when `head` is no such text.
static std::string_view partialStem(std::string_view head) {
  if (head.size() < 2 || head.front() != '.') return {};
  head.remove_prefix(1);
  if (!stripNumber(head) || head.empty() || head.back() != '-') return {};
  head.remove_suffix(1);
  if (!stripNumber(head)) return {};
  constexpr std::string_view kMark = ".part-";
  if (head.size() <= kMark.size() || head.substr(head.size() - kMark.size()) != kMark) return {};
  head.remove_suffix(kMark.size());
  return head;
}

std::string finishedTargetName(std::string_view name) {
  // The extension, when there was one, follows the numbers.
  std::string_view head, extension;
  splitExtension(name, head, extension);
  std::string_view stem = partialStem(head);
  if (stem.empty()) {
    extension = {};
    stem = partialStem(name);
  }
  return stem.empty() ? std::string(name) : std::string(stem) + std::string(extension);
}

bool isPartialFileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  if (name.size() < 2) return false;
  // Whether the name ends in `mark` and at least one digit after it.
  const auto endsInNumber = [&](std::string_view mark) {
    const size_t at = name.rfind(mark);
    if (at == std::string_view::npos || at + mark.size() == name.size()) return false;
    return name.find_first_not_of("0123456789", at + mark.size()) == std::string_view::npos;
  };
  if (name[0] != '.') return name.back() >= '0' && name.back() <= '9' && endsInNumber(".partial-");
  return name.ends_with(".partial") || endsInNumber(".part-") || endsInNumber(".partial-") ||
         finishedTargetName(name) != name;
}

}  // namespace vorlan
