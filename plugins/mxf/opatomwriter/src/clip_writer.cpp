#include "clip_writer.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "umid_generator.h"
#include "vorlan/common/file_name_limit.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/identifiers.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/mxf/rip.h"

namespace vorlan::opatom {
namespace {

constexpr uint32_t kCompanionKag = 256;
constexpr size_t kLengthSize = 9;

mxf::HeaderWriteOptions headerOptions() {
  mxf::HeaderWriteOptions o;
  o.setLengthSize = kLengthSize;
  o.keepLengthSizes = false;
  return o;
}

std::vector<uint8_t> headerBytes(const ClipPlan& plan, size_t self) {
  return buildTrackHeader(plan, self)->serialize(headerOptions());
}

// What follows the clip's name in the name of one of its track files.
std::string trackSuffix(bool picture, int32_t index) {
  char suffix[16];
  std::snprintf(suffix, sizeof(suffix), "_%c%02d.mxf", picture ? 'V' : 'A', index);
  return suffix;
}

void nameTrackFile(TrackParams& p, const std::filesystem::path& base, bool picture) {
  const std::string suffix = trackSuffix(picture, p.kindIndex);
  p.file = base.string() + suffix;
  p.temporary = temporaryName(base, suffix);
}

// Puts a clip's files in place under their names as one step. A name taken
// by a folder refuses the clip before any file moves; a file of an older clip
// under one of the names keeps a second name aside (a hard link, so that
// each name is replaced at once; a move where the file system has no links),
// removed once every file is in place. When a rename fails part way, the
// files already in place are removed and the older clip's files go back
// under their names, so the folder never holds a mix of the two clips.
void placeFiles(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& moves) {
  namespace fs = std::filesystem;
  for (const auto& move : moves) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(move.second, ec)))
      throw mxf::Error("a folder has the name of the clip's file " + move.second.string());
  }
  std::vector<std::pair<fs::path, fs::path>> aside;  // a name, where its older file waits
  std::vector<fs::path> placed;
  try {
    for (const auto& [from, to] : moves) {
      std::error_code ec;
      if (fs::exists(fs::symlink_status(to, ec))) {
        const fs::path away = to.parent_path() / nameAround(".", to.filename().string(), ".replaced");
        fs::remove(away, ec);
        fs::create_hard_link(to, away, ec);
        if (ec) fs::rename(to, away);
        aside.emplace_back(to, away);
      }
      fs::rename(from, to);
      placed.push_back(to);
    }
  } catch (...) {
    std::error_code ignored;
    auto isPlaced = [&](const fs::path& name) { return std::find(placed.begin(), placed.end(), name) != placed.end(); };
    // The older file back under its name (at once, over the new one), or its
    // second name dropped where the new one never took the name.
    for (const auto& [name, away] : aside) {
      if (isPlaced(name) || !fs::exists(fs::symlink_status(name, ignored)))
        fs::rename(away, name, ignored);
      else
        fs::remove(away, ignored);
    }
    for (const fs::path& p : placed)
      if (std::none_of(aside.begin(), aside.end(), [&](const auto& a) { return a.first == p; })) fs::remove(p, ignored);
    throw;
  }
  std::error_code ignored;
  for (const auto& a : aside) fs::remove(a.second, ignored);
}

SharedTrackIds newSharedIds() {
  return {mxf::randomUuid(), mxf::randomUuid(), mxf::randomUuid(),
          mxf::randomUuid(), mxf::randomUuid(), mxf::randomUuid()};
}

}  // namespace

ClipWriter::~ClipWriter() { abandon(); }

void ClipWriter::abandon() {
  for (auto& f : files_) f->discard();
  files_.clear();
  std::error_code ignored;
  if (!companion_.empty()) std::filesystem::remove(companionTemporary_, ignored);
  opened_ = false;
}

TRVStatus ClipWriter::open(const std::filesystem::path& basePath, const ClipSettings& s, std::string& failure) {
  if (opened_) return kStatusWriteError;
  plan_ = {};
  plan_.editRate = s.editRate;
  plan_.start = s.start;
  plan_.tapeName = s.tapeName;
  plan_.clipName = s.clipName;
  companion_ = basePath.string() + ".aaf";
  companionTemporary_ = temporaryName(basePath, ".aaf");

  int32_t clipIndex = 0;
  for (size_t i = 0; i < s.videoEssenceTypes.size(); ++i) {
    TrackParams p;
    p.essenceType = s.videoEssenceTypes[i];
    p.kind = trackKindOf(p.essenceType, false);
    if (p.kind == TrackKind::None) {
      failure = "no track writes essence type " + std::to_string(p.essenceType);
      return kStatusWrongData;
    }
    p.clipTrackIndex = ++clipIndex;
    p.kindIndex = static_cast<int32_t>(i + 1);
    p.editRate = s.editRate;
    p.start = s.start;
    p.width = s.width;
    p.height = s.height;
    p.depth = s.depth;
    p.interlaced = s.interlaced;
    p.bitRate = s.bitRate;
    p.resolutionId = s.compressionId;
    nameTrackFile(p, basePath, true);
    plan_.tracks.push_back({p, {}, {}, {}});
  }
  for (int32_t c = 0; c < s.audioChannels; ++c) {
    TrackParams p;
    p.essenceType = kEssencePcm;
    p.kind = TrackKind::Pcm;
    p.clipTrackIndex = ++clipIndex;
    p.kindIndex = c + 1;
    p.editRate = s.editRate;
    p.start = s.start;
    p.bytesPerSample = s.audioBytesPerSample;
    nameTrackFile(p, basePath, false);
    plan_.tracks.push_back({p, {}, {}, {}});
  }
  if (plan_.tracks.empty()) {
    failure = "a clip without tracks";
    return kStatusWrongData;
  }
  // The clip's files are named after it; a name no file system takes is
  // refused before any file exists.
  for (const ClipTrack& t : plan_.tracks) {
    if (t.params.file.filename().string().size() > kMaxFileNameBytes) {
      failure = "the name of " + t.params.file.filename().string() + " is longer than " +
                std::to_string(kMaxFileNameBytes) + " bytes";
      return kStatusUnsupportedValue;
    }
  }
  pictureTracks_ = s.videoEssenceTypes.size();
  soundTracks_ = static_cast<size_t>(s.audioChannels);

  UmidGenerator& umids = UmidGenerator::instance();
  plan_.created = mxf::utcTimestamp();
  plan_.materialPackageUid = umids.generate();
  plan_.tapePackageUid = umids.generate();
  plan_.operationalPattern = opAtomLabel(plan_.tracks.size());
  for (ClipTrack& t : plan_.tracks) {
    t.filePackageUid = umids.generate();
    t.ids = newSharedIds();
  }
  try {
    // Every header is measured before any file exists.
    std::vector<std::vector<uint8_t>> headers;
    for (size_t i = 0; i < plan_.tracks.size(); ++i) {
      headers.push_back(headerBytes(plan_, i));
      if (!headerFits(headers.back().size())) {
        failure = "the header metadata of " + plan_.tracks[i].params.file.filename().string() +
                  " does not fit before 0x40020";
        return kStatusWriteError;
      }
    }
    for (size_t i = 0; i < plan_.tracks.size(); ++i) {
      files_.push_back(std::make_unique<TrackFile>(plan_.tracks[i].params, plan_.operationalPattern));
      files_.back()->open(headers[i]);
    }
  } catch (const std::exception& e) {
    failure = e.what();
    abandon();
    return kStatusWriteError;
  }
  opened_ = true;
  return kStatusOk;
}

bool ClipWriter::writeVideo(size_t track, const Picture& picture, int32_t temporalOffset, int32_t keyFrameOffset,
                            uint8_t flags) {
  if (!opened_ || track >= pictureTracks_) return false;
  try {
    if (picture.descriptor >= 0)
      files_[track]->copy(picture.descriptor, picture.offset, picture.size, temporalOffset, keyFrameOffset, flags);
    else
      files_[track]->write(picture.data, picture.size, temporalOffset, keyFrameOffset, flags);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ClipWriter::writeAudio(size_t channel, const uint8_t* data, size_t size) {
  if (!opened_ || channel >= soundTracks_) return false;
  try {
    files_[pictureTracks_ + channel]->write(data, size, 0, 0, 0);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ClipWriter::writeCompanion(const std::filesystem::path& temporary) {
  const std::vector<uint8_t> header = buildCompanionHeader(plan_)->serialize(headerOptions());
  mxf::File file(temporary, mxf::File::Mode::Create);
  mxf::PartitionPack pack;
  pack.kind = mxf::PartitionKind::Header;
  pack.status = mxf::PartitionStatus::ClosedComplete;
  pack.majorVersion = 1;
  pack.minorVersion = 2;
  pack.kagSize = kCompanionKag;
  pack.operationalPattern = kCompanionOperationalPattern;
  std::vector<uint8_t> out = mxf::partitionPackKlv(pack, kLengthSize);
  const size_t packSize = out.size();
  out.insert(out.end(), header.begin(), header.end());
  auto fillToKag = [&](uint64_t base) {
    if (const uint64_t fill = kagFill(out.size(), base, kCompanionKag)) appendFillItem(out, fill);
  };
  fillToKag(0);
  pack.headerByteCount = out.size() - packSize;
  mxf::PartitionPack footer = pack;
  footer.kind = mxf::PartitionKind::Footer;
  footer.headerByteCount = 0;
  footer.thisPartition = out.size();
  footer.footerPartition = footer.thisPartition;
  pack.footerPartition = footer.thisPartition;
  const std::vector<uint8_t> headerPack = mxf::partitionPackKlv(pack, kLengthSize);
  std::copy(headerPack.begin(), headerPack.end(), out.begin());
  const std::vector<uint8_t> footerPack = mxf::partitionPackKlv(footer, kLengthSize);
  const size_t footerStart = out.size();
  out.insert(out.end(), footerPack.begin(), footerPack.end());
  fillToKag(footerStart);
  const std::vector<uint8_t> rip = mxf::ripKlv({{0, 0}, {0, footer.thisPartition}});
  out.insert(out.end(), rip.begin(), rip.end());
  file.write(out.data(), out.size());
  file.close();
}

TRVStatus ClipWriter::complete(std::string& failure) {
  if (!opened_) return kStatusOk;
  try {
    for (size_t i = 0; i < files_.size(); ++i) {
      files_[i]->writeFooter();
      plan_.tracks[i].progress = files_[i]->progress();
    }
    for (size_t i = 0; i < files_.size(); ++i) files_[i]->close(headerBytes(plan_, i));
    writeCompanion(companionTemporary_);
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves;
    for (auto& f : files_) moves.emplace_back(f->params().temporary, f->params().file);
    moves.emplace_back(companionTemporary_, companion_);
    placeFiles(moves);
  } catch (const std::exception& e) {
    failure = e.what();
    abandon();
    return kStatusWriteError;
  }
  files_.clear();
  opened_ = false;
  return kStatusOk;
}

}  // namespace vorlan::opatom
