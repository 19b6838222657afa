#pragma once
// Which files make up an Avid OP-Atom clip: a probe of one file (its
// material and tape packages, the file locators an AAF companion holds),
// the companion AAF beside a track file, and the clip's track files found
// through the AAF or among the siblings of a track file.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/mxf/types.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::opatom {

// The data model of Avid headers: the baseline plus Avid's own items.
const mxf::DataModel& avidReadModel();

// A track file opened and its header metadata read: what a probe read
// once, kept for the clip reader so that no header is read twice.
struct ParsedHeader {
  std::shared_ptr<mxf::File> file;
  std::shared_ptr<mxf::HeaderPartition> partition;
  std::shared_ptr<mxf::HeaderMetadata> header;
  uint64_t primerAt = 0;
};
using HeaderCache = std::map<std::filesystem::path, ParsedHeader>;

struct OpAtomFileProbe {
  // Raises mxf::Error when the file cannot be opened or its header is
  // damaged. With a cache, the header read is kept there.
  explicit OpAtomFileProbe(const std::filesystem::path& file, HeaderCache* cache = nullptr);

  // A material package was found; a file without a tape (physical) package
  // is a clip of itself.
  bool valid = false;
  // SourceClips in the tape package's sequences: the track files expected.
  uint64_t sourceClipCount = 0;
  std::filesystem::path path;
  mxf::UL operationalPattern;
  std::optional<mxf::Umid> materialPackageUid;
  std::optional<mxf::Umid> physicalPackageUid;
  std::vector<std::filesystem::path> locatorPaths;

  bool standsAlone() const { return valid && !physicalPackageUid; }
};

bool isOpAtom(const OpAtomFileProbe& probe);
bool isAafKlv(const OpAtomFileProbe& probe);
bool isSameClip(const OpAtomFileProbe& a, const OpAtomFileProbe& b);

// The clip's track files and, when known, its AAF companion (aafPath left
// as it was when there is none). False when path names no clip; file-system
// errors raise std::filesystem::filesystem_error.
bool resolveOpAtomClip(const std::filesystem::path& path, std::vector<std::filesystem::path>& files,
                       std::filesystem::path& aafPath, HeaderCache* cache = nullptr);

// The AAF companion of a track file in the same folder, or none.
std::optional<OpAtomFileProbe> findCompanionAaf(const OpAtomFileProbe& probe, HeaderCache* cache = nullptr);

// False when the files hold more than one clip: valid probes that are not
// the same clip (files without a tape package all count as one). Files
// whose probe fails count for none.
bool holdOneClip(const std::vector<std::filesystem::path>& files);

// The same file whatever separators the texts use.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vorlan::opatom
