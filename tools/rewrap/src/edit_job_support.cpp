#include "edit_job_support.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "trv/identifiers.h"

namespace vorlan::tools {

namespace fs = std::filesystem;

bool replacedInOneStep(int32_t wrapperKind) {
  return wrapperKind == kWrapperMov || wrapperKind == kWrapperMp4 || wrapperKind == kWrapperMxfOp1a ||
         wrapperKind == kWrapperMxfOp1aDpp || wrapperKind == kWrapperWav;
}

namespace {

std::string asideOf(const std::string& target) { return target + ".vorlan-previous"; }

void restoreTargetSetAside(const std::string& target) {
  const std::string aside = asideOf(target);
  // A name too long to carry the suffix has never been set aside.
  std::error_code unreadable;
  if (!fs::exists(fs::symlink_status(aside, unreadable))) return;
  fs::remove_all(target);
  fs::rename(aside, target);
}

}  // namespace

bool targetInTheWay(const std::string& target, bool override) {
  restoreTargetSetAside(target);
  return fs::exists(fs::symlink_status(target)) && !override;
}

namespace {

// The part of `source` below `target` (empty for the target itself) when the
// source is the target or lies inside it, compared by the files the paths
// name, so that another spelling of the same place counts; none otherwise.
std::optional<fs::path> placeInside(const std::string& target, const std::string& source) {
  if (source.empty()) return std::nullopt;
  std::error_code unreadable;
  fs::path place = fs::absolute(source, unreadable).lexically_normal();
  if (unreadable) return std::nullopt;
  std::vector<fs::path> below;
  while (true) {
    if (fs::equivalent(place, target, unreadable)) {
      fs::path rest;
      for (auto part = below.rbegin(); part != below.rend(); ++part) rest /= *part;
      return rest;
    }
    if (!place.has_relative_path()) return std::nullopt;
    if (!place.filename().empty()) below.push_back(place.filename());
    place = place.parent_path();
  }
}

}  // namespace

ReplacedTarget::ReplacedTarget(std::string target, int32_t wrapperKind, const std::string& source)
    : target_(std::move(target)), source_(source) {
  if (replacedInOneStep(wrapperKind)) return;
  if (!fs::exists(fs::symlink_status(target_))) {
    // What a failed job leaves under the name (a sequence's first frames) is
    // its own: removed, so that nothing complete-looking stays.
    madeByTheJob_ = true;
    return;
  }
  // A source inside the target goes aside with it, and is read there.
  const std::optional<fs::path> sourcePlace = placeInside(target_, source);
  aside_ = asideOf(target_);
  fs::remove_all(aside_);
  fs::rename(target_, aside_);
  if (sourcePlace) source_ = sourcePlace->empty() ? aside_ : (fs::path(aside_) / *sourcePlace).string();
}

ReplacedTarget::~ReplacedTarget() {
  std::error_code ignored;
  if (madeByTheJob_ && !kept_) fs::remove_all(target_, ignored);
  if (aside_.empty()) return;
  if (kept_) {
    fs::remove_all(aside_, ignored);
    return;
  }
  fs::remove_all(target_, ignored);
  fs::rename(aside_, target_, ignored);
}

void ReplacedTarget::keepNew() { kept_ = true; }

std::string folderOf(const std::string& path) { return fs::path(path).parent_path().string(); }

}  // namespace vorlan::tools

namespace vorlan::tools {

std::string mirroredFolder(const std::string& given, const std::string& sourceFolder, const std::string& root) {
  // An empty target directory is the working folder, never the file
  // system's root.
  const std::string targetDirectory = given.empty() ? "." : given;
  if (root.empty() || sourceFolder.empty()) return targetDirectory;
  const fs::path folder = fs::path(sourceFolder).lexically_normal();
  const fs::path base = fs::path(root).lexically_normal();
  auto f = folder.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    if (b->empty()) continue;  // the empty last element of a trailing separator
    if (f == folder.end() || *f != *b) return targetDirectory;
    ++f;
  }
  fs::path rest;
  for (; f != folder.end(); ++f)
    if (!f->empty()) rest /= *f;
  if (rest.empty() || *rest.begin() == "..") return targetDirectory;
  std::string out = targetDirectory;
  if (out.empty() || out.back() != '/') out += '/';
  return out + rest.string();
}

}  // namespace vorlan::tools
