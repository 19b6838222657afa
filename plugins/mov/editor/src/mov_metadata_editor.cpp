#include "mov_metadata_editor.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "box_view.h"
#include "crop.h"
#include "moov_placement.h"
#include "timecode_track.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mp4/cached_reader.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::moveditor {

namespace {

constexpr const char* kComplete = "MovMetadataEditor::complete";
// A movie box larger than this is refused rather than read into memory.
constexpr uint64_t kMaxMovieBox = uint64_t(1) << 30;

// The engine's colour codes to H.273 code points; any other value gives 2
// (unspecified).
uint16_t mapCode(const std::map<int32_t, uint16_t>& table, int32_t value) {
  auto it = table.find(value);
  // Primaries code 4 gives 1, while code 9 has no entry in kPrimaries and so gives 2.
  return it == table.end() ? 2 : it->second;
}
const std::map<int32_t, uint16_t> kPrimaries = {{2, 6}, {3, 5}, {4, 1},   {5, 9},   {6, 10}, {8, 12},
                                                {10, 4}, {11, 7}, {12, 8}, {13, 11}, {14, 22}};
const std::map<int32_t, uint16_t> kTransfer = {{2, 6},   {3, 1},   {4, 7},   {6, 12},  {7, 8},   {8, 17},
                                               {9, 11},  {11, 16}, {12, 18}, {14, 13}, {15, 4},  {16, 5},
                                               {17, 9},  {18, 10}, {19, 14}, {20, 15}};
const std::map<int32_t, uint16_t> kMatrix = {{2, 6}, {3, 1},   {4, 7},   {5, 8},   {6, 0},   {7, 9},  {8, 4},
                                             {9, 5}, {10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}};

// Types whose values the record carries little-endian (floats and integers).
bool reversedType(int32_t type) {
  switch (type) {
    case 23: case 24: case 66: case 67: case 74: case 76: case 77: case 78: return true;
    default: return false;
  }
}

template <typename T>
T* pointerAt(const TRVProperty& r, size_t offset) {
  return r.read<T*>(offset);
}

// The end of the last sample of every track: nothing at or before it is free.
uint64_t dataEnd(vorlan::mp4::MP4File& file) {
  uint64_t end = 0;
  for (uint32_t i = 0; i < file.GetTrackCount(); ++i) {
    vorlan::mp4::MP4Track* track = file.GetTrackAt(i);
    // Sample numbers start at 1, so the count is also the number of the last sample. Tracks
    // without samples are skipped, and a file without any gives 0.
    const uint32_t n = track ? track->GetNumberOfSamples() : 0;
    if (n == 0) continue;
    uint32_t size = 0, rest = 0;
    const uint64_t offset = track->GetSampleFileOffset(n, &size, &rest);
    end = std::max(end, offset + (rest > size ? rest : size));
  }
  return end;
}

}  // namespace

MovMetadataEditor::MovMetadataEditor()
    : ChainFilter({.missingRecord = kStatusOk, .setPropertyAnswersNext = true, .endOfStreamAnswersNext = true}) {}

MovMetadataEditor::~MovMetadataEditor() {
  writer_.close();
  // Gives back the references that takeProperty took with holdReference.
  trv::safeRelease(&info_);
  trv::safeRelease(&logger_);
}

bool MovMetadataEditor::open(const wchar_t* path) {
  path_ = path;
  return reader_.open(path) && writer_.open(path, "rb+");
}

void MovMetadataEditor::log(const std::string& text) {
  // Without a logger the message is dropped, and the returned status is the only sign of the
  // failure.
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, kComplete, __LINE__);
}

// False until the file information has arrived, so video properties and a frame rate sent before
// it are dropped.
bool MovMetadataEditor::hasVideo() const { return info_ != nullptr && info_->getStreamId(1, 0) > 0; }

TRVStatus MovMetadataEditor::setProperty(TRVProperty* record) {
  // takeMetadataItem builds a std::string straight from this pointer, which must not be null, so
  // the record is turned away here.
  if (record != nullptr && record->id() == kPropMetadataItem && record->read<const char*>(20) == nullptr)
    return kStatusWrongData;
  return ChainFilter::setProperty(record);
}

void MovMetadataEditor::takeProperty(const TRVProperty& r) {
  switch (r.id()) {
    case kPropFileInfo:
      trv::holdReference(info_, r.get<trv::prop::FileInfo>().value);
      if (info_) {
        settings_.frameWidth = info_->getWidth();
        settings_.frameHeight = info_->getHeight();
        timecodeStart_ = uint32_t(info_->getTimecode());
        dropFrame_ = info_->getDropFlag() != 0;
        timecodeTrack_ = info_->getStreamId(4, 0) > 0;
        trackOrder_.clear();
        for (int32_t i = 0; i < std::min(info_->getAudioTracks(), 4096); ++i) trackOrder_.push_back(i);
      }
      break;
    case kPropFrameRate: {
      const int32_t n = r.read<int32_t>(4), d = r.read<int32_t>(8);
      if (!info_ || (n == info_->getRateNumerator() && d == info_->getRateDenominator())) break;
      if (n > 0 && d > 0 && hasVideo()) {
        rateNumerator_ = uint32_t(n);
        rateDenominator_ = uint32_t(d);
      }
      break;
    }
    case kPropTrackOrder: {
      const int32_t track = r.read<int32_t>(4);
      if (track >= 0 && size_t(track) < trackOrder_.size()) trackOrder_[size_t(track)] = r.read<int32_t>(8);
      break;
    }
    case kPropCropRange: {
      // Every range is kept: one that does not end after its start is
      // refused when the edit is checked, not dropped unseen.
      cropStart_ = r.read<uint32_t>(4);
      cropEnd_ = r.read<uint32_t>(8);
      cropEnabled_ = true;
      break;
    }
    case kPropTimecode:
      timecodeStart_ = uint32_t(r.read<int32_t>(12));
      dropFrame_ = r.read<int32_t>(16) != 0;
      break;
    case kPropInsertType: restripe_ = (r.value32() & kInsertTimecode) != 0; break;
    case kPropLogger: trv::holdReference(logger_, r.get<trv::prop::Logger>().value); break;
    case kPropTapeName:
      if (const char* name = pointerAt<const char>(r, 4)) settings_.tapeName = name;
      break;
    case kPropAudioLabels: {
      const int32_t track = r.read<int32_t>(4), count = r.read<int32_t>(8);
      if (track < 0 || count <= 0) break;
      std::vector<int32_t> labels;
      // The labels that fit the record; a -2 empties the list.
      const int32_t room = int32_t((kPropertyRecordSize - 12) / 4);
      for (int32_t i = 0; i < std::min(count, room); ++i) {
        const int32_t label = r.read<int32_t>(12 + 4 * size_t(i));
        if (label == -2) {
          labels.clear();
          break;
        }
        labels.push_back(label);
      }
      auto it = settings_.audioLabels.find(track);
      if (labels.empty() || it == settings_.audioLabels.end() || it->second != labels)
        settings_.audioLabels[track] = labels;
      break;
    }
    case kPropAudioTrackName: {
      const int32_t track = r.read<int32_t>(4);
      if (track < 0) break;
      const char* name = pointerAt<const char>(r, 8);
      settings_.audioTrackNames[track] = name ? name : "";
      break;
    }
    case kPropAudioLanguage: {
      const int32_t track = r.read<int32_t>(4);
      const char* text = pointerAt<const char>(r, 8);
      if (track < 0 || text == nullptr) break;
      // The text is read no further than its end; a packed language takes
      // three letters, and a shorter text is none.
      char letters[3] = {};
      std::memcpy(letters, text, strnlen(text, sizeof letters));
      uint16_t packed;
      if (r.read<uint8_t>(16) != 0) {
        if (letters[2] == '\0') break;
        const int c0 = int8_t(letters[0]), c1 = int8_t(letters[1]), c2 = int8_t(letters[2]);
        packed = uint16_t((((((c0 - 32) << 5) | (c1 - 96)) & 0x7FF) << 5) | (uint16_t(c2 - 96) & 0xFFFF));
      } else {
        std::memcpy(&packed, letters, 2);
      }
      settings_.audioLanguages[track] = packed;
      break;
    }
    case kPropMetadataFlag:
      timecodeTrack_ = r.read<uint8_t>(4) != 0;
      settings_.removeTimecodeTracks = !timecodeTrack_;
      break;
    case kPropMetadataItem: takeMetadataItem(r); break;
    default:
      if (hasVideo()) takeVideoProperty(r);
      break;
  }
}

void MovMetadataEditor::takeVideoProperty(const TRVProperty& r) {
  switch (r.id()) {
    case kPropColorDescription: {
      BoxChange<std::array<uint16_t, 3>> c;
      // In the records with a flag byte at 4, a flag of 0 asks for removal. The values follow
      // directly at 5 and are unaligned, so they are read by offset.
      c.remove = r.read<uint8_t>(4) == 0;
      c.value = {mapCode(kPrimaries, r.read<int32_t>(5)), mapCode(kTransfer, r.read<int32_t>(9)),
                 mapCode(kMatrix, r.read<int32_t>(13))};
      settings_.colour = c;
      break;
    }
    case kPropColorRange: settings_.colourRange = r.read<int32_t>(4); break;
    case kPropFieldLayout: settings_.fieldLayout = r.read<int32_t>(4); break;
    case kPropGamma: settings_.gamma = BoxChange<double>{r.read<uint8_t>(4) == 0, double(r.read<float>(5))}; break;
    case kPropPixelAspectRatio: settings_.pixelAspect = r.read<int32_t>(4); break;
    case kPropScreenPadding:
      settings_.padding = BoxChange<std::array<int32_t, 4>>{
          r.read<uint8_t>(4) == 0, {r.read<int32_t>(5), r.read<int32_t>(9), r.read<int32_t>(13), r.read<int32_t>(17)}};
      break;
    case kPropContentLightLevel:
      settings_.contentLight =
          BoxChange<std::array<uint16_t, 2>>{r.read<uint8_t>(4) == 0, {r.read<uint16_t>(5), r.read<uint16_t>(7)}};
      break;
    case kPropApertureDimensions: {
      BoxChange<std::array<float, 6>> a;
      a.remove = r.read<uint8_t>(4) == 0;
      for (size_t i = 0; i < 6; ++i) a.value[i] = r.read<float>(5 + 4 * i);
      settings_.aperture = a;
      break;
    }
    case kPropMasteringDisplay: {
      Mastering m;
      m.preset = r.read<int32_t>(4);
      // The six values fill bytes 8 to 19, and the white point follows at 20.
      for (size_t i = 0; i < 6; ++i) m.primaries[i] = r.read<uint16_t>(8 + 2 * i);
      m.whitePoint = {r.read<uint16_t>(20), r.read<uint16_t>(22)};
      m.maxLuminance = r.read<uint32_t>(24);
      m.minLuminance = r.read<uint32_t>(28);
      settings_.mastering = m;
      break;
    }
    default: break;
  }
}

void MovMetadataEditor::takeMetadataItem(const TRVProperty& r) {
  const int32_t kind = r.read<int32_t>(4), index = r.read<int32_t>(8);
  // Unknown kinds are ignored. The index matters for kind 2 alone, so a negative one is refused
  // only there.
  if (kind < 0 || kind > 4 || (kind == 2 && index < 0)) return;
  const std::string key = r.read<const char*>(20);
  const int32_t type = r.read<int32_t>(28);
  const uint8_t* value = r.read<const uint8_t*>(32);
  const int32_t length = r.read<int32_t>(40);
  MetaValue item;
  item.type = uint32_t(type);
  // A null or empty value still makes an item, with its type and no bytes.
  if (value != nullptr && length > 0) {
    item.value.assign(value, value + length);
    // The whole value is turned round as one number: 01 00 00 00 becomes 00 00 00 01, the
    // big-endian order of the file.
    if (reversedType(type)) std::reverse(item.value.begin(), item.value.end());
  }
  if (kind == 0) settings_.movieItems[key] = std::move(item);
  else settings_.trackItems[{kind, kind == 2 ? index : -1}][key] = std::move(item);
}

// An early answer before any edit: it reads the file and changes nothing. Each obstacle, even a
// missing moov, is reported as lack of space.
TRVStatus MovMetadataEditor::spaceCheck() {
  std::optional<FileLayout> layout = scanLayout(reader_);
  if (!layout || !layout->find(code("moov"))) return kStatusNotEnoughSpace;
  // A data end of 0 is enough here, since reserveTrailingHeader looks only at the boxes and the
  // free ranges. The placement is thrown away and complete() makes its own.
  Placement placement(*layout, 0);
  return placement.reserveTrailingHeader(reader_) && cropFits() ? kStatusOk : kStatusNotEnoughSpace;
}

bool MovMetadataEditor::cropFits() {
  if (!cropEnabled_ || info_ == nullptr) return true;
  if (cropEnd_ <= cropStart_) return false;
  try {
    vorlan::mp4::CachedReader cache(&reader_);
    vorlan::mp4::MP4File file(0);
    file.Read(&cache);
    return planCrop(file, reader_, *info_, cropStart_, cropEnd_).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

// Runs on the file as rewritten, where the boxes now stand.
TRVStatus MovMetadataEditor::applyCrop(JournaledFile& out) {
  if (!cropEnabled_ || info_ == nullptr) return kStatusOk;
  trv::FileReader reader;
  if (!reader.open(path_.c_str())) return kStatusWriteError;
  vorlan::mp4::CachedReader cache(&reader);
  vorlan::mp4::MP4File file(0);
  // An exception from here passes through rewrite to complete(), which puts the file back before
  // process() turns it into a status.
  file.Read(&cache);
  const auto patches = planCrop(file, reader, *info_, cropStart_, cropEnd_);
  if (!patches) {
    log("editing failed: the crop does not fit the rewritten file");
    return kStatusOutOfRange;
  }
  // The patches go through the same journal as the other writes, so a failure part-way can be
  // undone with them.
  return writePatches(out, *patches) ? kStatusOk : kStatusWriteError;
}

TRVStatus MovMetadataEditor::complete() {
  // The restripe behind the edit writes into the time-code track the file
  // has, and refuses a file without one once this edit would be in: the
  // edit is refused first, with the restripe's status, and the file stays
  // as it was.
  if (restripe_ && info_ != nullptr && info_->getStreamId(4, 0) < 0) {
    log("editing failed: the file has no time-code track for the new start time code");
    return kStatusReadError;
  }
  std::optional<FileLayout> layout = scanLayout(reader_);
  if (!layout) {
    log("editing failed: the file's top-level boxes run past its end");
    return kStatusUnsupportedFile;
  }
  const TopBox* moov = layout->find(code("moov"));
  if (moov == nullptr) {
    log("editing failed: the file has no moov box");
    return kStatusUnsupportedFile;
  }
  if (moov->size > kMaxMovieBox) {
    log("editing failed: moov box of " + std::to_string(moov->size) + " bytes");
    return kStatusUnsupportedFile;
  }
  // The movie fragments time their samples in the media's time scale, and
  // only the movie box is rewritten: a new rate would leave them behind.
  if (rateNumerator_ != 0 && layout->find(code("moof")) != nullptr) {
    log("editing failed: the frame rate of a fragmented movie cannot be changed");
    return kStatusNotSupportedByWrapping;
  }
  // A crop shortens the movie box's durations and edits; the fragments'
  // samples play on regardless, so the crop would not be seen.
  if (cropEnabled_ && layout->find(code("moof")) != nullptr) {
    log("editing failed: a fragmented movie cannot be cropped");
    return kStatusNotSupportedByWrapping;
  }
  // The sample tables tell where the media data ends; a file whose tree
  // cannot be read whole is not edited (its end would be unknown).
  uint64_t mediaEnd = 0;
  uint32_t lastTrackId = 0, movieTimeScale = 0;
  std::vector<uint64_t> chunks;
  try {
    vorlan::mp4::CachedReader cache(&reader_);
    vorlan::mp4::MP4File file(0);
    file.Read(&cache);
    mediaEnd = dataEnd(file);
    for (uint32_t i = 0; i < file.GetTrackCount(); ++i) {
      vorlan::mp4::MP4Track* track = file.GetTrackAt(i);
      for (uint32_t c = 1; track && c <= track->GetNumberOfChunks(); ++c) chunks.push_back(track->GetChunkOffset(c));
    }
    std::sort(chunks.begin(), chunks.end());
    for (uint32_t i = 0; i < file.GetTrackCount(); ++i) lastTrackId = std::max(lastTrackId, file.GetTrackAt(i)->GetId());
    movieTimeScale = uint32_t(file.GetTimeScale());
    if (rateNumerator_ != 0) {
      Retime retime;
      retime.numerator = rateNumerator_;
      retime.denominator = rateDenominator_;
      retime.oldMovieScale = movieTimeScale;
      const uint32_t video = file.GetNumberOfTracks("vide") > 0 ? file.FindTrackId(0, "vide") : 0;
      const uint64_t frames = video ? file.GetTrackNumberOfSamples(video) : 0;
      const uint64_t duration = frames * rateDenominator_;
      if (frames != 0 && duration <= 0xFFFFFFFFu) {
        retime.timeScale = rateNumerator_;
        retime.duration = uint32_t(duration);
        vorlan::mp4::MP4Track* track = file.GetTrack(video);
        uint64_t ticks = 0;
        track->GetSampleTimes(1, nullptr, &ticks);
        retime.oldMediaScale = uint32_t(track->GetTimeScale());
        retime.oldFrameTicks = uint32_t(std::min<uint64_t>(ticks, 0xFFFFFFFFu));
        // The picture's lead-in keeps its frames at the new rate.
        const unsigned __int128 frame = (unsigned __int128)movieTimeScale * retime.oldFrameTicks;
        if (frame != 0) {
          const unsigned __int128 lead = (unsigned __int128)track->GetLeadingEmptyDuration() * retime.oldMediaScale;
          retime.lead = uint32_t(std::min<unsigned __int128>((lead + frame / 2) / frame * rateDenominator_, 0xFFFFFFFFu));
        }
      } else {
        retime.timeScale = movieTimeScale;
        retime.duration = uint32_t(std::min<uint64_t>(file.GetDuration(), 0xFFFFFFFFu));
      }
      settings_.retime = retime;
    }
  } catch (const vorlan::mp4::MP4Error& e) {
    log(std::string("editing failed: error number - ") + std::to_string(e.GetErrorNumber()) + "; error message - " +
        (e.GetMessage() ? e.GetMessage() : "") + "; error place - " + (e.GetWhere() ? e.GetWhere() : ""));
    return kStatusUnsupportedFile;
  }
  // Media the tables place past the file's end is not in the file: the edit
  // would pad the file out to that claimed end with zeros (terabytes for a
  // size that lies) and put the movie box behind them.
  if (mediaEnd > layout->fileSize) {
    log("editing failed: the sample tables place media up to byte " + std::to_string(mediaEnd) +
        ", past the end of the file at " + std::to_string(layout->fileSize));
    return kStatusUnsupportedFile;
  }
  Placement placement(*layout, mediaEnd);
  if (!placement.excludeMedia(chunks)) {
    log("editing failed: the sample tables point into the moov box");
    return kStatusUnsupportedFile;
  }
  if (!placement.reserveTrailingHeader(reader_)) {
    log("editing failed: no room for the 64-bit header of the last box");
    return kStatusNotEnoughSpace;
  }
  settings_.trackOrder.clear();
  for (size_t i = 0; i < trackOrder_.size(); ++i)
    if (trackOrder_[i] != int32_t(i)) settings_.trackOrder = trackOrder_;
  // Each kept sound track needs a place of its own: two tracks sent to one
  // place would lose one of them from the movie.
  std::vector<int32_t> places;
  for (int32_t place : settings_.trackOrder)
    if (place >= 0) places.push_back(place);
  std::sort(places.begin(), places.end());
  if (std::adjacent_find(places.begin(), places.end()) != places.end()) {
    log("editing failed: two sound tracks are given the same place");
    return kStatusWrongData;
  }
  if (!cropFits()) {
    log("editing failed: crop range " + std::to_string(cropStart_) + " - " + std::to_string(cropEnd_) +
        (cropEnd_ <= cropStart_ ? " does not end after its start" : " does not fit the file"));
    return kStatusOutOfRange;
  }
  TimecodeTrack timecode;
  if (!prepareTimecodeTrack(placement, lastTrackId + 1, movieTimeScale, &timecode)) {
    log("editing failed: no time-code track can be made for the file's rate and duration");
    return kStatusUnsupportedValue;
  }
  std::vector<uint8_t> old(moov->size);
  int32_t got = int32_t(moov->size);
  if (!reader_.seek(int64_t(moov->offset)) || !reader_.read(old.data(), &got) || uint64_t(got) != moov->size) {
    log("editing failed: the moov box could not be read");
    return kStatusReadError;
  }
  std::vector<uint8_t> moovBytes;
  try {
    moovBytes = copyMovie(old, settings_);
  } catch (const EditError& e) {
    log(e.what());
    return e.status();
  }
  const uint64_t at = placement.allocate(moovBytes.size());
  // A fragmented movie is read front to back: behind its first fragment the
  // movie box would come too late for any reader to know the fragments'
  // tracks.
  if (const TopBox* fragment = layout->find(code("moof")); fragment != nullptr && at > fragment->offset) {
    log("editing failed: the moov box no longer fits before the first movie fragment");
    return kStatusNotEnoughSpace;
  }
  // Every byte the edit writes from here on replaces one that is kept
  // first: an edit that fails after its first write puts the file back as
  // it was, its old length too.
  std::optional<JournaledFile> out;
  try {
    out.emplace(std::filesystem::path(vorlan::pathToUtf8(path_.c_str())));
  } catch (const std::exception& e) {
    log(std::string("editing failed: ") + e.what());
    return kStatusWriteError;
  }
  // The room past the file's end that the edit writes into is claimed
  // (zeros written out) before any box is touched, so that a full disk
  // fails the edit while the old movie box, often the file's last box, is
  // still whole; on failure the file is cut back to its old size.
  if (!out->grow(placement.end())) {
    log("editing failed: no room for the file's new end at " + std::to_string(placement.end()) + " bytes");
    return kStatusWriteError;
  }
  TRVStatus status = kStatusWriteError;
  try {
    status = rewrite(*out, *layout, placement, mediaEnd, at, moovBytes, timecode);
  } catch (...) {
    putBack(*out);
    throw;
  }
  if (status == kStatusOk) out->discard();
  else putBack(*out);
  return status;
}

// The writes in the order the edit makes them: the trailing box's header,
// the movie box, the time-code track's media, the 'free' boxes, the file's
// new end, the crop.
TRVStatus MovMetadataEditor::rewrite(JournaledFile& out, const FileLayout& layout, Placement& placement,
                                     uint64_t mediaEnd, uint64_t at, const std::vector<uint8_t>& moov,
                                     const TimecodeTrack& timecode) {
  // Uses the old layout and the end of the media, not the placement's new end, so that the last
  // media box does not swallow what is written behind it.
  if (!placement.fixTrailingBox(reader_, out, mediaEnd)) return kStatusWriteError;
  if (!out.write(at, moov.data(), moov.size())) return kStatusWriteError;
  if (!timecode.media.empty() && !out.write(timecode.mediaAt, timecode.media.data(), timecode.media.size()))
    return kStatusWriteError;
  // Comes after both allocations, when the ranges hold exactly what is left over.
  if (!placement.writeFreeBoxes(out)) return kStatusWriteError;
  // With media ending at 1000 and an old movie box from there to 1500, a new box of 400 bytes that
  // fits no free range goes to 1000, and the file is cut at 1400.
  if (placement.end() < layout.fileSize) {
    // The crop behind the cut can still fail: what is cut off is kept to
    // go back with the rest.
    if (cropEnabled_ && info_ != nullptr && !out.keep(placement.end(), layout.fileSize - placement.end())) {
      log("editing failed: " + out.error());
      return kStatusWriteError;
    }
    if (!out.cut(placement.end())) {
      log("editing failed: " + out.error());
      return kStatusWriteError;
    }
  }
  return applyCrop(out);
}

void MovMetadataEditor::putBack(JournaledFile& out) {
  // A failed restore is only logged; complete() still returns the status of the failed edit.
  if (!out.putBack()) log("editing failed and the file could not be put back as it was: " + out.error());
}

bool MovMetadataEditor::prepareTimecodeTrack(Placement& placement, uint32_t trackId, uint32_t movieTimeScale,
                                             TimecodeTrack* track) {
  // Cleared first, so that a return without a new track leaves no older one in the settings for
  // copyMovie.
  settings_.addedTrack.clear();
  settings_.addedTrackId = 0;
  // No track being needed is a success; the caller's track then keeps its empty media and rewrite
  // writes none.
  if (!timecodeTrack_ || info_ == nullptr || info_->getStreamId(4, 0) > 0) return true;
  TimecodeTrackSpec spec;
  spec.trackId = trackId;
  spec.rateNumerator = uint32_t(info_->getRateNumerator());
  spec.rateDenominator = uint32_t(info_->getRateDenominator());
  // Negative values become 0 before the cast, which would otherwise turn them into huge counts.
  spec.samples = uint32_t(std::max<int64_t>(info_->getEssenceDuration(), 0));
  spec.startOffset = uint32_t(std::max<int64_t>(info_->getStartOffset(), 0));
  spec.duration = uint32_t(std::max<int64_t>(info_->getDuration(), 0));
  spec.startFrame = timecodeStart_;
  spec.dropFrame = dropFrame_;
  spec.movieTimeScale = movieTimeScale;
  // QuickTime counts seconds from 1904.
  spec.creationTime = uint32_t(uint64_t(std::time(nullptr)) + 2082844800u);
  // Refused before allocate, so no space is taken for a track that cannot be built.
  if (spec.samples == 0 || spec.rateNumerator == 0 || spec.rateDenominator == 0 || movieTimeScale == 0) return false;
  // The media's position is fixed first because the track is built around it. If building fails
  // the space is not handed back, but complete() then stops before writing.
  const uint64_t at = placement.allocate(timecodeMediaSize(spec.samples));
  std::optional<TimecodeTrack> built = buildTimecodeTrack(spec, at);
  if (!built) return false;
  *track = std::move(*built);
  // The result splits here: the trak bytes go into the movie box through the settings, while the
  // media stays in the caller's track for rewrite.
  settings_.addedTrack = track->trak;
  settings_.addedTrackId = trackId;
  return true;
}

TRVStatus MovMetadataEditor::process(TRVSample* sample) {
  try {
    // A null sample asks whether the edit could be made and does not start it; once the edit has
    // been tried the answer is simply ok.
    if (sample == nullptr) return edited_ ? kStatusOk : spaceCheck();
    if (!edited_) {
      // Set before the call, so an edit that fails or throws is not tried again with the next
      // sample.
      edited_ = true;
      if (const TRVStatus status = complete(); status != kStatusOk) return status;
    }
    return next() != nullptr ? next()->process(sample) : kStatusOk;
  } catch (const std::bad_alloc&) {
    log("editing failed: out of memory");
    return kStatusOutOfMemory;
  } catch (const EditError& e) {
    log(std::string("editing failed: ") + e.what());
    return e.status();
  } catch (const std::exception& e) {
    // A box tree the reader refuses (applyCrop reads the rewritten file).
    log(std::string("editing failed: ") + e.what());
    return kStatusUnsupportedFile;
  }
}

TRVStatus MovMetadataEditor::endOfStream(int32_t flag, int32_t status) {
  // Both files are closed before the call goes on to the base class.
  writer_.close();
  reader_.close();
  return ChainFilter::endOfStream(flag, status);
}

}  // namespace vorlan::moveditor
