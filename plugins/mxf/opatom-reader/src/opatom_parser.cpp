#include "opatom_parser.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "essence_keys.h"
#include "opatom_file_info.h"
#include "opatom_reader.h"
#include "trv/glue/rows.h"
#include "trv/glue/sample.h"
#include "trv/glue/timecode.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"
#include "trv/status.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::opatom {
namespace {

constexpr size_t kSoundScratchBytes = 512512;
constexpr int32_t kCodecProRes = 0;

TRVDataSample* makeBuffer(uint32_t size, uint32_t stride) {
  TRVDataSample* s = nullptr;
  if (trv::createWritableDataSample(&s, nullptr, &size, &stride, 1, nullptr, nullptr) != kStatusOk) return nullptr;
  return s;
}

// Interleaves n samples of W bytes from each of tracks runs, pitch bytes
// apart in source, into destination in one pass over it. Tracks is the
// track count when it is not 0 (the loop over the tracks unrolled).
template <uint32_t W, uint32_t Tracks>
void interleaveTracks(const uint8_t* source, size_t pitch, uint32_t tracks, uint8_t* destination, uint32_t n) {
  const uint32_t count = Tracks != 0 ? Tracks : tracks;
  // With n at 0 the n - 1 below would wrap to the largest uint32_t and the loop would run far past
  // both buffers.
  if (n == 0 || count == 0) return;
  const size_t frame = size_t{W} * count;
  // Three bytes are moved as four but for the last sample: the fourth lands
  // on the next sample's first byte, written right after, and is read from
  // the track's next sample.
  constexpr uint32_t kMoved = W == 3 ? 4 : W;
  // For two tracks of 3 bytes, frame is 6: sample i of track t lands at 6 * i + 3 * t. Track 1 of
  // sample 0 writes bytes 3 to 6, and sample 1 of track 0 then overwrites byte 6.
  const uint32_t last = W == 3 ? n - 1 : n;
  for (uint32_t i = 0; i < last; ++i, destination += frame)
    for (uint32_t t = 0; t < count; ++t) std::memcpy(destination + W * t, source + t * pitch + size_t{i} * W, kMoved);
  // destination already points at the last frame here. Moving exactly W bytes keeps the final copy
  // inside both buffers; with n at 1 this is the only copy made.
  if (last != n)
    for (uint32_t t = 0; t < count; ++t) std::memcpy(destination + W * t, source + t * pitch + size_t{last} * W, W);
}

// The interleave for samples of W bytes, unrolled for the usual track counts.
template <uint32_t W>
void interleaveTracksOf(const uint8_t* source, size_t pitch, uint32_t tracks, uint8_t* destination, uint32_t n) {
  // Other counts, such as 6, take the 0 instance, which loops over the run-time count and gives
  // the same byte order.
  switch (tracks) {
    case 2: return interleaveTracks<W, 2>(source, pitch, tracks, destination, n);
    case 4: return interleaveTracks<W, 4>(source, pitch, tracks, destination, n);
    case 8: return interleaveTracks<W, 8>(source, pitch, tracks, destination, n);
    default: return interleaveTracks<W, 0>(source, pitch, tracks, destination, n);
  }
}

}  // namespace

OpAtomParser::OpAtomParser() = default;

// Both members hold counted references, the logger's taken in setProperty and the file info's in
// openClip.
OpAtomParser::~OpAtomParser() {
  trv::safeRelease(&logger_);
  trv::safeRelease(&fileInfo_);
}

void OpAtomParser::log(const std::string& text, const char* function) {
  if (logger_ != nullptr) logger_->log(5, text.c_str(), this, function, 0);
}

// Keeps standard exceptions from reaching the caller: whatever openClip throws of that kind is
// logged and reported as an unsupported file.
TRVStatus OpAtomParser::open(const wchar_t* path) {
  try {
    return openClip(path);
  } catch (const std::exception& e) {
    log("failed to open file " + pathToUtf8(path) + ": " + e.what(), "OpAtomParser::open");
    return kStatusUnsupportedFile;
  }
}

TRVStatus OpAtomParser::openClip(const wchar_t* path) {
  const std::string name = pathToUtf8(path);
  auto clip = std::make_shared<OpAtomReader>();
  if (path == nullptr || !clip->open(std::filesystem::path(name))) {
    log("failed to open file " + name, "OpAtomParser::open");
    return kStatusUnsupportedFile;
  }
  auto* info = new OpAtomFileInfo();
  std::string why;
  if (!info->analyse(*clip, why)) {
    info->release();
    log("failed to open file " + name + (why.empty() ? "" : ": " + why), "OpAtomParser::open");
    return kStatusUnsupportedFile;
  }
  const PictureKeys* row = pictureKeysFor(info->getCodec(), info->getColorSpace());
  if (row == nullptr || !locatePictureEssence(*clip, row->first, row->second)) {
    info->release();
    log("unsupported file " + name, "OpAtomParser::open");
    return kStatusUnsupportedFile;
  }
  // ProRes frames differ in size: only the index's entries place them. A
  // clip whose index is lost or has none would be cut into slices of one
  // average size, none of them a frame.
  if (!clip->indexFitsEssence() || (info->getCodec() == kCodecProRes && clip->constantEditUnitSize())) {
    info->release();
    log("failed to open file " + name + ": the index does not fit the essence", "OpAtomParser::open");
    return kStatusUnsupportedFile;
  }
  for (size_t t = 0; t < clip->soundEssenceStarts().size(); ++t) {
    if (clip->soundEssenceStarts()[t] != 0) continue;
    info->release();
    log("failed to open file " + name + ": no sound essence in " + clip->soundPaths()[t].string(), "OpAtomParser::open");
    return kStatusUnsupportedFile;
  }
  // The sound of every track is handed on at the clip's one width: a file of
  // another width would be read as other samples.
  const std::vector<int32_t>& widths = clip->soundSampleBytes();
  if (std::adjacent_find(widths.begin(), widths.end(), std::not_equal_to<>()) != widths.end()) {
    info->release();
    log("failed to open file " + name + ": its sound files differ in bits per sample", "OpAtomParser::open");
    return kStatusUnsupportedFile;
  }
  clip_ = std::move(clip);
  trv::safeRelease(&fileInfo_);
  fileInfo_ = info;
  pictureRowBytes_ = row->rowNumerator == 0
                         ? 1
                         : static_cast<uint32_t>(int64_t{info->getWidth()} * row->rowNumerator / row->rowDenominator);
  return kStatusOk;
}

TRVStatus OpAtomParser::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  // Before a clip is open the record stays untouched and the call still succeeds, as it does for
  // ids not handled below.
  if (fileInfo_ == nullptr) return kStatusOk;
  if (record->id() == kPropVideoCodec) record->write<int64_t>(4, fileInfo_->getCodec());
  else if (record->id() == kPropTimebase) record->write<uint64_t>(4, static_cast<uint64_t>(fileInfo_->getTimebase()));
  return kStatusOk;
}

TRVStatus OpAtomParser::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() == kPropGopInfo) {
    auto g = record->get<trv::prop::GopInfo>();
    // Every picture decodes by itself, so a query for frame 7 answers 7 for all three positions.
    g.decodeStart = g.keyFrame = g.nextKeyFrame = g.frame;
    record->put(g);
  } else if (record->id() == kPropLogger) {
    trv::holdReference(logger_, record->read<TRVLogger*>(4));
  }
  return kStatusOk;
}

// No position is kept, because read is given its frame number; only the pointer is checked.
TRVStatus OpAtomParser::seek(uint32_t* frame) { return frame == nullptr ? kStatusWrongPointer : kStatusOk; }

// Fills out with one frame of interleaved sound. On false, out is null and the caller has nothing
// to release.
bool OpAtomParser::readSound(uint32_t frame, TRVDataSample** out) {
  const int32_t bits = fileInfo_->getAudioBitsPerSample();
  const uint32_t channels = static_cast<uint32_t>(fileInfo_->getAudioChannels());
  const uint32_t n = static_cast<uint32_t>(
      trv::audioSamplesPerFrame(static_cast<int32_t>(frame), fileInfo_->getRateNumerator(), fileInfo_->getRateDenominator()));
  // Bytes of one sample across all channels: 2 channels of 24 bits make 6.
  const uint32_t sampleFrame = channels * static_cast<uint32_t>(bits) / 8;
  const int32_t tracks = fileInfo_->getAudioTracks();
  // Every track's run is read into the scratch buffer first, pitch bytes
  // apart, then all are interleaved in one pass over the sample.
  uint64_t widest = 0;
  bool sameWidth = true;
  for (int32_t t = 0; t < tracks; ++t) {
    const uint64_t trackFrame = static_cast<uint64_t>(fileInfo_->getChannelsInTrack(t)) * static_cast<uint32_t>(bits) / 8;
    // For the first track widest is still 0, so the comparison starts with the second.
    sameWidth = sameWidth && (t == 0 || trackFrame == widest);
    widest = std::max(widest, trackFrame);
  }
  // Multiplied in 64 bits, so an oversized run cannot wrap to a small value and slip under the
  // limit.
  const uint64_t longest = widest * n;
  // The file info admits only tracks whose frame fits kSoundScratchBytes.
  const size_t pitch = static_cast<size_t>(std::min<uint64_t>(longest, kSoundScratchBytes));
  const size_t needed = pitch * static_cast<size_t>(std::max(tracks, 0));
  // The buffer only grows, with an eighth to spare, so a slightly longer frame later needs no new
  // allocation.
  if (soundScratch_.size() < needed) soundScratch_.resize(needed + needed / 8);
  *out = makeBuffer(sampleFrame * n, 1);
  if (*out == nullptr) return false;
  for (int32_t t = 0; t < tracks; ++t) {
    const uint32_t trackFrame = static_cast<uint32_t>(fileInfo_->getChannelsInTrack(t)) * static_cast<uint32_t>(bits) / 8;
    const uint64_t bytes = uint64_t{trackFrame} * n;
    if (bytes > kSoundScratchBytes ||
        !clip_->readSoundFrame(frame, static_cast<uint32_t>(t), soundScratch_.data() + static_cast<size_t>(t) * pitch,
                               static_cast<uint32_t>(bytes))) {
      log("failed to read audio, frame number - " + std::to_string(frame) + ", audio track number " + std::to_string(t) +
              " from " + std::to_string(tracks),
          "OpAtomParser::read");
      trv::safeRelease(out);
      return false;
    }
  }
  auto* destination = static_cast<uint8_t*>((*out)->getBuffer(0));
  const uint8_t* source = soundScratch_.data();
  const uint32_t count = static_cast<uint32_t>(std::max(tracks, 0));
  // The tracks must also fill the output frame exactly, since the fast path spaces samples by
  // track width times count rather than by sampleFrame.
  if (sameWidth && widest * count == sampleFrame) {
    switch (widest) {
      case 2:
        interleaveTracksOf<2>(source, pitch, count, destination, n);
        return true;
      case 3:
        interleaveTracksOf<3>(source, pitch, count, destination, n);
        return true;
      default: break;
    }
  }
  // Tracks of unequal or other widths are placed one by one. At 24 bits, a stereo track followed
  // by a mono one takes offsets 0 and 6 in frames of 9 bytes.
  for (int32_t t = 0; t < tracks; ++t) {
    const uint32_t trackFrame = static_cast<uint32_t>(fileInfo_->getChannelsInTrack(t)) * static_cast<uint32_t>(bits) / 8;
    trv::copyStridedRows(source + static_cast<size_t>(t) * pitch, destination, trackFrame, sampleFrame, n, 0);
    destination += trackFrame;
  }
  return true;
}

// The last argument is ignored, so picture and sound are read whatever it holds.
TRVStatus OpAtomParser::read(int32_t frame, TRVSample** out, int32_t) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  if (!clip_ || fileInfo_ == nullptr) return kStatusReadError;
  const uint32_t f = static_cast<uint32_t>(frame);
  // A negative frame gets size 0 here, so its wrapped unsigned value is never looked up.
  const uint32_t size = frame < 0 ? 0 : clip_->imageSize(f);
  if (size == 0) {
    log("failed to read video, frame number - " + std::to_string(frame) + ": past the clip's " +
            std::to_string(clip_->duration()) + " frames",
        "OpAtomParser::read");
    return kStatusReadError;
  }
  TRVDataSample* picture = makeBuffer(size, pictureRowBytes_);
  if (picture == nullptr) return kStatusOutOfMemory;
  if (!clip_->readPictureFrame(f, static_cast<uint8_t*>(picture->getBuffer(0)), size)) {
    log("failed to read video, frame number - " + std::to_string(frame), "OpAtomParser::read");
    trv::safeRelease(&picture);
    return kStatusReadError;
  }
  TRVDataSample* audio = nullptr;
  // A clip without channels leaves audio null. If the sound fails, the whole frame fails, and only
  // the picture remains to be released.
  if (fileInfo_->getAudioChannels() != 0 && !readSound(f, &audio)) {
    trv::safeRelease(&picture);
    return kStatusReadError;
  }
  // The frame's time code counts on from the clip's start time code; a start
  // near the top of the range (no time code a clip means) wraps.
  const auto timecode = static_cast<int32_t>(static_cast<uint32_t>(frame) + static_cast<uint32_t>(fileInfo_->getTimecode()));
  const TRVStatus s = trv::createSample(out, picture, audio, nullptr, nullptr, 0, 0, fileInfo_->getRateDenominator(), frame,
                                        timecode);
  // The local references are dropped whether or not the sample was created.
  trv::safeRelease(&picture);
  trv::safeRelease(&audio);
  if (s != kStatusOk) log("failed to read sample number " + std::to_string(frame) + ": out of memory", "OpAtomParser::read");
  return s;
}

}  // namespace vorlan::opatom
