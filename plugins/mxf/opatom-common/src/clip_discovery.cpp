/*
 * Finds the files of one OP-Atom clip by reading headers, never essence. A probe opens one file,
 * checks its operational pattern and collects package identifiers, locators and a count of source
 * clips; two probes belong together when their identifiers agree. resolveOpAtomClip starts from a
 * track file or an AAF and picks the track files by locator, by the same names in one folder, or
 * by nearness in write time. Headers parsed on the way land in the caller's HeaderCache, including
 * those of files that turn out not to belong.
 */
#include "clip_discovery.h"

#include <algorithm>
#include <system_error>

#include "file_uri.h"
#include "trv/glue/sequence_files.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/avid.h"
#include "vorlan/mxf/avid_dictionaries.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/header_navigation.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/operational_pattern.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/mxf/primer.h"

namespace vorlan::opatom {
namespace fs = std::filesystem;
namespace {

using mxf::MetadataSet;

const mxf::UL kAafKlvLabel{{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0e, 0x04, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00}};

// Physical descriptors: tape, import and recording descriptors and their
// common parent, by the last bytes of their set keys.
bool isPhysicalDescriptor(const MetadataSet& d) {
  if (d.isA("TapeDescriptor")) return true;
  const mxf::UL& k = d.key();
  static constexpr uint8_t prefix[13] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01};
  // Bytes 5 and 7 carry the set coding and the registry version, so keys that differ only there
  // still match.
  for (size_t i = 0; i < 13; ++i)
    if (i != 5 && i != 7 && k[i] != prefix[i]) return false;
  return k[13] == 0x01 && (k[14] == 0x49 || k[14] == 0x4a || k[14] == 0x4b);
}

std::vector<MetadataSet*> packageTracks(const MetadataSet& package) { return mxf::referencedSets(package, "PackageTracks"); }

// A track whose segment is a lone SourceClip adds nothing: only clips inside a Sequence count.
uint64_t countSequenceClips(const MetadataSet& package) {
  uint64_t n = 0;
  for (MetadataSet* track : packageTracks(package)) {
    MetadataSet* segment = track->has("TrackSegment") ? track->getRef("TrackSegment") : nullptr;
    if (segment == nullptr || !segment->isA("Sequence")) continue;
    for (MetadataSet* c : mxf::referencedSets(*segment, "ComponentObjects"))
      if (c->isA("SourceClip")) ++n;
  }
  return n;
}

// A bare file name has an empty parent path, which could not be listed as a folder.
fs::path folderOf(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

// The last element of a locator path, either separator.
std::string lastElement(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A missing candidate gives false, but one that cannot be opened or is damaged raises mxf::Error
// from the probe, and each caller decides whether that ends its search.
bool matches(const fs::path& candidate, const OpAtomFileProbe& of, HeaderCache* cache) {
  std::error_code error;
  if (!fs::is_regular_file(candidate, error)) return false;  // only regular files are opened
  const OpAtomFileProbe p(candidate, cache);
  return isOpAtom(p) && isSameClip(p, of);
}

// All or nothing: one locator without a matching file in the folder empties the result, so a clip
// is never handed on with tracks missing. The given file is taken without a second probe, as the
// caller has already tied it to this AAF.
std::vector<fs::path> relocatedClipFiles(const OpAtomFileProbe& aaf, const OpAtomFileProbe* given, HeaderCache* cache) {
  const fs::path folder = folderOf(given ? given->path : aaf.path);
  std::vector<fs::path> out;
  for (const fs::path& locator : aaf.locatorPaths) {
    const fs::path candidate = folder / fs::path(lastElement(locator.string()));
    if (given != nullptr && samePath(candidate, given->path)) {
      out.push_back(candidate);
      continue;
    }
    if (!matches(candidate, aaf, cache)) return {};
    out.push_back(candidate);
  }
  return out;
}

// The locators are tried as written first. One mismatch or unreadable file discards them all, and
// the same file names are then looked for beside the AAF, which covers a clip folder that was
// moved.
std::vector<fs::path> aafClipFiles(const OpAtomFileProbe& aaf, HeaderCache* cache) {
  std::vector<fs::path> direct;
  try {
    for (const fs::path& locator : aaf.locatorPaths) {
      if (!matches(locator, aaf, cache)) {
        direct.clear();
        break;
      }
      direct.push_back(locator);
    }
  } catch (const mxf::Error&) {
    direct.clear();
  }
  return direct.empty() ? relocatedClipFiles(aaf, nullptr, cache) : direct;
}

std::vector<fs::path> siblingFiles(const OpAtomFileProbe& probe, HeaderCache* cache) {
  struct Candidate {
    fs::file_time_type::duration distance;
    fs::path path;
  };
  const fs::file_time_type own = fs::last_write_time(probe.path);
  std::vector<Candidate> candidates;
  for (const std::wstring& name : trv::listFilesWithExtension(fromUtf8(folderOf(probe.path).string()), L".mxf")) {
    const fs::path p(toUtf8(name));
    if (samePath(p, probe.path)) continue;
    std::error_code error;
    const fs::file_time_type t = fs::last_write_time(p, error);
    if (error) continue;  // gone since the listing
    // The earlier time is taken from the later, so files written before and after the probed one
    // rank alike.
    candidates.push_back({t > own ? t - own : own - t, p});
  }
  // Zero is tested first because the unsigned count minus one would wrap. With a count of 9, fewer
  // than 8 other files ends the search before any of their headers is opened.
  if (probe.sourceClipCount == 0 || candidates.size() < probe.sourceClipCount - 1) return {};
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  std::vector<fs::path> out{probe.path};
  for (const Candidate& c : candidates) {
    if (out.size() == probe.sourceClipCount) break;
    // An unreadable sibling is passed over, since it may have nothing to do with this clip.
    try {
      if (matches(c.path, probe, cache)) out.push_back(c.path);
    } catch (const mxf::Error&) {
    }
  }
  return out.size() == probe.sourceClipCount ? out : std::vector<fs::path>{};
}

}  // namespace

// Built on first use and never freed, so parsed headers may refer to it until the program ends.
const mxf::DataModel& avidReadModel() {
  static const mxf::DataModel* model = [] {
    auto* m = new mxf::DataModel();
    mxf::registerAvidExtensions(*m);
    return m;
  }();
  return *model;
}

// Opening stands outside the try block, so a file that cannot be opened raises, while one without
// a header partition returns quietly with valid still false.
OpAtomFileProbe::OpAtomFileProbe(const fs::path& file, HeaderCache* cache) : path(file) {
  auto opened = std::make_shared<mxf::File>(file);
  mxf::File& f = *opened;
  mxf::HeaderPartition hp;
  try {
    hp = mxf::readHeaderPartition(f);
  } catch (const mxf::Error&) {
    return;  // no header partition: not a clip file
  }
  operationalPattern = hp.pack.operationalPattern;
  // Both tests read the pattern just stored in this half-filled probe, so the assignment must come
  // first. Other patterns stop here, before the metadata is parsed.
  if (!isOpAtom(*this) && !isAafKlv(*this)) return;
  f.seek(hp.klv.endOffset());
  if (mxf::readNextNonFillHeader(f).key != mxf::kPrimerPackKey) return;
  auto parsed = std::make_shared<mxf::HeaderMetadata>(avidReadModel());
  mxf::HeaderMetadata& header = *parsed;
  const uint64_t primerAt = mxf::readAvidHeaderWithoutDictionaries(header, f, hp.klv.endOffset(), hp.pack.headerByteCount);
  // The key is the path exactly as passed in; a later lookup with another spelling of it misses
  // the entry.
  if (cache != nullptr) (*cache)[file] = {opened, std::make_shared<mxf::HeaderPartition>(hp), parsed, primerAt};
  for (MetadataSet* package : mxf::contentPackages(header)) {
    if (package->isA("MaterialPackage")) {
      if (package->has("PackageID")) materialPackageUid = package->getUmid("PackageID");
      continue;
    }
    if (!package->isA("SourcePackage") || !package->has("EssenceDescription")) continue;
    const MetadataSet* d = package->getRef("EssenceDescription");
    if (d == nullptr) continue;
    if (isPhysicalDescriptor(*d)) {
      if (package->has("PackageID")) physicalPackageUid = package->getUmid("PackageID");
      // The clips of each physical package are added up, and its locators are not collected.
      sourceClipCount += countSequenceClips(*package);
      continue;
    }
    for (MetadataSet* locator : mxf::referencedSets(*d, "Locators")) {
      if (!locator->isA("NetworkLocator") || !locator->has("URL")) continue;
      // Relative URLs are resolved against the holder, which must be an absolute path for that.
      const std::string resolved = locatorPath(toUtf8(locator->getString("URL")), fs::absolute(path).string());
      if (!resolved.empty()) locatorPaths.push_back(fs::path(resolved));
    }
  }
  valid = materialPackageUid.has_value();
}

bool isOpAtom(const OpAtomFileProbe& probe) {
  return mxf::isOpAtom(probe.operationalPattern);
}

bool isAafKlv(const OpAtomFileProbe& probe) { return probe.operationalPattern == kAafKlvLabel; }

// Two empty physical identifiers compare equal, so files without a tape package are matched by
// material package alone.
bool isSameClip(const OpAtomFileProbe& a, const OpAtomFileProbe& b) {
  return a.valid && b.valid && a.materialPackageUid == b.materialPackageUid &&
         a.physicalPackageUid == b.physicalPackageUid;
}

// Only the text is compared: "a/./b.mxf" equals "a/b.mxf", but a symbolic link and its target
// differ.
bool samePath(const fs::path& a, const fs::path& b) {
  return a.lexically_normal().generic_string() == b.lexically_normal().generic_string();
}

std::optional<OpAtomFileProbe> findCompanionAaf(const OpAtomFileProbe& probe, HeaderCache* cache) {
  for (const std::wstring& name : trv::listFilesWithExtension(fromUtf8(folderOf(probe.path).string()), L".aaf")) {
    try {
      OpAtomFileProbe aaf{fs::path(toUtf8(name)), cache};
      if (isAafKlv(aaf) && isSameClip(aaf, probe)) return aaf;
    } catch (const mxf::Error&) {
    }
  }
  return std::nullopt;
}

// Each file with a tape package is compared with the first such file. Mixing these with tapeless
// files gives false, and an empty list gives true.
bool holdOneClip(const std::vector<fs::path>& files) {
  std::optional<OpAtomFileProbe> first;
  bool tapeless = false;
  for (const fs::path& f : files) {
    try {
      OpAtomFileProbe p(f);
      if (!p.valid) continue;
      if (p.standsAlone()) {
        tapeless = true;
      } else if (!first) {
        first = std::move(p);
      } else if (!isSameClip(*first, p)) {
        return false;
      }
    } catch (const mxf::Error&) {
    }
  }
  return !(tapeless && first);
}

// files is written only on success, whereas aafPath may already be set when a track file's search
// then finds nothing.
bool resolveOpAtomClip(const fs::path& path, std::vector<fs::path>& files, fs::path& aafPath, HeaderCache* cache) {
  try {
    const OpAtomFileProbe probe(path, cache);
    if (!probe.valid) return false;
    if (isAafKlv(probe)) {
      std::vector<fs::path> list = aafClipFiles(probe, cache);
      if (list.empty()) return false;
      files = std::move(list);
      aafPath = path;
      return true;
    }
    const std::optional<OpAtomFileProbe> aaf = findCompanionAaf(probe, cache);
    if (aaf) aafPath = aaf->path;
    std::vector<fs::path> list;
    // A single-track clip needs no search. Once a companion AAF exists its names decide alone: if
    // they fail, the siblings are not tried.
    if (probe.sourceClipCount == 1 || probe.standsAlone()) list = {path};
    else if (aaf) list = relocatedClipFiles(*aaf, &probe, cache);
    else list = siblingFiles(probe, cache);
    if (list.empty()) return false;
    files = std::move(list);
    return true;
  } catch (const mxf::Error&) {
    return false;
  }
}

}  // namespace vorlan::opatom
