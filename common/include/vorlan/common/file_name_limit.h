#pragma once
// The file systems take names of at most 255 bytes. A hidden name made by
// adding to a target's name (a partial or temporary file beside it) cuts the
// target's name so that the whole still fits.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorlan {

inline constexpr size_t kMaxFileNameBytes = 255;

// The first `bytes` bytes of file name `name` at most, cut at the end of a
// UTF-8 character (a name that is not UTF-8 is cut between its bytes).
std::string cutFileName(std::string_view name, size_t bytes);

// `prefix`, `name` and `suffix` as one file name, `name` cut to what fits
// within the limit.
std::string nameAround(std::string_view prefix, std::string_view name, std::string_view suffix);

// The path of a writer's partial file beside `target` (a UTF-8 path):
// the target's name with ".partial-<pid>", cut to fit.
std::string partialBeside(const std::string& target);

}  // namespace vorlan
