#include "opatom_insert_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "clip_discovery.h"
#include "essence_keys.h"
#include "opatom_reader.h"
#include "trv/glue/cross_fade.h"
#include "trv/glue/rows.h"
#include "trv/glue/sequence_files.h"
#include "trv/glue/timecode.h"
#include "trv/property.h"
#include "trv/property_ids.h"
#include "trv/sample.h"
#include "trv/status.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/error.h"

namespace vorlan::opatom {
namespace fs = std::filesystem;
namespace {

// Room for one frame of one track's sound; writeTrackAudio() refuses a frame that needs more. With
// 64 channels of 4 bytes it holds 512512 / 256 = 2002 samples.
constexpr size_t kAudioBufferBytes = 512512;
// Bits of the insert type: 3 asks for both, and 0 counts as not set.
constexpr int32_t kInsertVideo = 1, kInsertAudio = 2;
constexpr TRVStatus kStatusUnsupportedInsert = 22;
// Returned without setting failed_, so reaching the end of the clip does not by itself undo the
// frames already inserted.
constexpr TRVStatus kEndOfTarget = -1;

// The track files of a folder, which must hold one clip.
bool folderHoldsOneClip(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const std::wstring& f : trv::listFilesWithExtension(fromUtf8(folder.string()), L".mxf")) files.emplace_back(toUtf8(f));
  return holdOneClip(files);
}

}  // namespace

OpAtomInsertWriter::OpAtomInsertWriter()
    : ChainFilter({.missingRecord = kStatusWrongPointer}), newAudio_(kAudioBufferBytes, 0), targetAudio_(kAudioBufferBytes, 0) {
  // -1 marks a channel without a route. writeTrackAudio() keeps the clip's own sound in such a
  // channel.
  routes_.fill(-1);
}

OpAtomInsertWriter::~OpAtomInsertWriter() {
  // A writer let go without the end of its stream still leaves its bytes
  // in the files, as their own buffers would.
  if (!failed_) {
    // An exception must not leave a destructor, so a failed write ends here. Sound still held is
    // dropped, not written.
    try {
      sendRuns();
    } catch (const mxf::Error&) {
    }
  }
  trv::safeRelease(&held_);
  trv::safeRelease(&target_);
  trv::safeRelease(&logger_);
}

void OpAtomInsertWriter::log(int32_t level, const std::string& text, const char* function) {
  if (logger_ != nullptr) logger_->log(level, text.c_str(), this, function, 0);
}

bool OpAtomInsertWriter::open(const wchar_t* path) {
  path_ = path;
  const fs::path clipPath(pathToUtf8(path));
  try {
    auto clip = std::make_unique<OpAtomReader>();
    std::error_code error;
    bool ok = clip->open(clipPath) && !clip->picturePaths().empty();
    // A folder can hold the tracks of several clips, and nothing would tell which one to
    // overwrite. The error argument keeps is_directory() from throwing.
    if (ok && fs::is_directory(clipPath, error)) ok = folderHoldsOneClip(clipPath);
    if (ok) {
      picture_ = std::make_unique<mxf::File>(clip->picturePaths().front(), mxf::File::Mode::Update);
      for (const fs::path& s : clip->soundPaths()) sounds_.push_back(std::make_unique<mxf::File>(s, mxf::File::Mode::Update));
      // Data files are opened for update as the clip's other files, never written.
      for (const fs::path& d : clip->dataPaths()) mxf::File(d, mxf::File::Mode::Update);
      journal_ = std::make_unique<mxf::UndoJournal>(clip->picturePaths().front());
      // Run 0 belongs to the picture file and run i + 1 to sound file i. The runs only borrow the
      // files, which picture_ and sounds_ own.
      runs_.resize(1 + sounds_.size());
      runs_[0].file = picture_.get();
      for (size_t i = 0; i < sounds_.size(); ++i) runs_[i + 1].file = sounds_[i].get();
      // Set last: if a step above throws, clip_ stays empty and setUp() answers
      // kStatusNotInitialized, so a half-opened clip is not written to.
      clip_ = std::move(clip);
      return true;
    }
  } catch (const std::exception&) {
  }
  log(5, "failed to open file " + clipPath.string(), "OPAtomInsertWriter::open");
  return false;
}

void OpAtomInsertWriter::takeProperty(const TRVProperty& record) {
  switch (record.id()) {
    // A position of -1 turns into UINT32_MAX here, the value process() treats as no position
    // given.
    case kPropInsertPosition: position_ = static_cast<uint32_t>(record.read<int32_t>(4)); break;
    case kPropInsertType: insertType_ = record.read<int32_t>(4); break;
    case kPropFileInfo: trv::holdReference(target_, record.read<TRVFileInfo*>(4)); break;
    case kPropAudioRoute: {
      const int32_t channel = record.read<int32_t>(4);
      if (channel < 0 || channel >= kMaxChannels) {
        // Refused when the insert starts: nothing is written.
        log(5, "audio route of channel " + std::to_string(channel) + " outside channels 0-63",
            "OPAtomInsertWriter::setProperty");
        // A property has no status to return, so the refusal is remembered and setUp() reports it.
        refused_ = true;
        break;
      }
      routes_[static_cast<size_t>(channel)] = record.read<int32_t>(8);
      fades_[static_cast<size_t>(channel)] = record.read<int32_t>(12);
      break;
    }
    case kPropInsertParameter: crossFade_ = static_cast<float>(record.read<uint64_t>(4)); break;
    case kPropLogger: trv::holdReference(logger_, record.read<TRVLogger*>(4)); break;
    default: break;
  }
}

// The first sample fixes the cross-fade length, the audio position and the
// essence positions, and checks what the insert asks against the clip.
TRVStatus OpAtomInsertWriter::setUp() {
  setUp_ = true;
  const char* where = "OPAtomInsertWriter::process";
  if (target_ == nullptr || !clip_) return kStatusNotInitialized;
  crossFade_ = static_cast<float>(target_->getTimebase()) * crossFade_ / 1000.0f;
  audioPosition_ = trv::audioSamplesBeforeFrame(static_cast<int32_t>(position_), target_->getRateNumerator(),
                                                target_->getRateDenominator());
  const PictureKeys* keys = pictureKeysFor(target_->getCodec(), target_->getColorSpace());
  if (keys == nullptr) {
    log(5, "no essence key for codec " + std::to_string(target_->getCodec()), where);
    return kStatusUnsupportedInsert;
  }
  locatePictureEssence(*clip_, keys->first, keys->second);
  if (refused_) return kStatusUnsupportedInsert;
  // A clip cut short inside its essence is read up to its end, never
  // written: the insert would grow its files past where they stop.
  if (clip_->essenceCutShort()) {
    log(5, "the clip's essence runs past the end of its files", where);
    return kStatusUnsupportedInsert;
  }
  if (target_->getAudioChannels() > kMaxChannels || target_->getAudioTracks() < 0 ||
      static_cast<size_t>(target_->getAudioTracks()) > sounds_.size()) {
    log(5, "target of " + std::to_string(target_->getAudioChannels()) + " channels in " +
               std::to_string(target_->getAudioTracks()) + " tracks for " + std::to_string(sounds_.size()) + " sound files",
        where);
    return kStatusUnsupportedInsert;
  }
  // The sound arrives at the one width the target answers and is written at
  // it into every sound file: a file of another width would take other samples.
  const std::vector<int32_t>& widths = clip_->soundSampleBytes();
  if ((insertType_ & kInsertAudio) &&
      std::adjacent_find(widths.begin(), widths.end(), std::not_equal_to<>()) != widths.end()) {
    log(5, "the clip's sound files differ in bits per sample", where);
    return kStatusUnsupportedInsert;
  }
  if ((insertType_ & kInsertVideo) && clip_->pictureEssenceStarts().empty()) {
    log(5, "picture essence not found", where);
    return kStatusUnsupportedInsert;
  }
  return kStatusOk;
}

TRVStatus OpAtomInsertWriter::process(TRVSample* sample) {
  const char* where = "OPAtomInsertWriter::process";
  if (!setUp_) setUpStatus_ = setUp();
  if (setUpStatus_ != kStatusOk) return setUpStatus_;
  if (failed_) return kStatusWriteError;
  // A negative duration is raised to 0 before the cast, which would otherwise make it a huge frame
  // count. UINT32_MAX is let through to be reported below as a missing setting, not as the end of
  // the clip.
  if (position_ != UINT32_MAX && position_ >= static_cast<uint32_t>(std::max(target_->getDuration(), 0))) {
    log(3, "reached end of target file", where);
    return kEndOfTarget;
  }
  if (sample == nullptr) return kStatusWrongPointer;
  if (insertType_ == 0 || position_ == UINT32_MAX) {
    log(4, "insert settings are not initialized, insert type - " + std::to_string(insertType_) + " frame number - " +
               std::to_string(position_),
        where);
    return kStatusNotInitialized;
  }
  TRVDataSample* video = (insertType_ & kInsertVideo) ? sample->getVideo() : nullptr;
  // The image begins ImageStartOffset bytes into its edit unit: only the
  // rest of the unit is its room.
  const uint32_t unit = clip_->frameSize(position_);
  const uint32_t imageStart = static_cast<uint32_t>(clip_->imageStartOffsets().front());
  // The comparison keeps the unsigned subtraction from wrapping. A frame outside the index has
  // unit 0 and so room 0, which refuses any picture that has bytes.
  const uint32_t room = unit > imageStart ? unit - imageStart : 0;
  if (video != nullptr && video->getBuffer(0) != nullptr && static_cast<uint32_t>(video->getSize(0)) > room) {
    return fail(kStatusUnsupportedInsert, "picture of " + std::to_string(video->getSize(0)) +
                                              " bytes over the target's image room of " + std::to_string(room) +
                                              " bytes in its edit unit of " + std::to_string(unit) +
                                              ", target frame number - " + std::to_string(position_));
  }
  if (video != nullptr && video->getBuffer(0) != nullptr && !writePicture(sample))
    return fail(kStatusWriteError, "failed to write video, target frame number - " + std::to_string(position_));
  TRVDataSample* audio = (insertType_ & kInsertAudio) ? sample->getAudio() : nullptr;
  if (audio != nullptr && audio->getBuffer(0) != nullptr) {
    // Only the arrival of more sound shows that the held frame was not the last, so it is written
    // now, without the closing fade. The final one is left to endOfStream().
    if (held_ != nullptr && !writeHeldAudio(false))
      return fail(kStatusWriteError, "failed to write audio, target frame number - " + std::to_string(position_));
    trv::holdReference(held_, sample);
  }
  ++position_;
  return next() != nullptr ? next()->process(sample) : kStatusOk;
}

OpAtomInsertWriter::Run& OpAtomInsertWriter::runOf(mxf::File& file) {
  for (Run& r : runs_)
    if (r.file == &file) return r;
  throw mxf::Error("no run for " + file.path().string());
}

void OpAtomInsertWriter::overwrite(mxf::File& file, uint64_t at, const void* bytes, size_t n) {
  Run& run = runOf(file);
  // The run goes out first when the new bytes do not continue it or would overfill it. A run at
  // 1000 holding 500 bytes takes a write at 1500, but one at 1600 sends it.
  if (!run.bytes.empty() && (at != run.at + run.bytes.size() || run.bytes.size() + n > kRunBytes)) send(run);
  // The run is empty by now: even one byte in it plus n exceeds kRunBytes, so the line above has
  // sent it and the writes keep their order.
  if (n >= kRunBytes) {
    // A run of its own, written from where it is.
    journal_->keep(file, at, n);
    file.seek(at);
    file.write(bytes, n);
    return;
  }
  if (run.bytes.empty()) run.at = at;
  const auto* from = static_cast<const uint8_t*>(bytes);
  run.bytes.insert(run.bytes.end(), from, from + n);
}

void OpAtomInsertWriter::send(Run& run) {
  if (run.bytes.empty()) return;
  // A run that cannot be kept or written is gone: the insert fails.
  std::vector<uint8_t> bytes;
  bytes.swap(run.bytes);
  // The journal has to copy the old bytes before the write replaces them; afterwards there would
  // be nothing left to restore.
  journal_->keep(*run.file, run.at, bytes.size());
  run.file->seek(run.at);
  run.file->write(bytes.data(), bytes.size());
  bytes.clear();
  run.bytes.swap(bytes);  // the run's room is used again
}

void OpAtomInsertWriter::sendRuns() {
  for (Run& r : runs_) send(r);
}

TRVStatus OpAtomInsertWriter::fail(TRVStatus status, const std::string& text) {
  log(5, text, "OPAtomInsertWriter::process");
  // Stops later samples from being written and keeps the destructor and endOfStream() from sending
  // runs into the restored files.
  failed_ = true;
  trv::safeRelease(&held_);
  // Bytes not yet sent never reached the files.
  for (Run& r : runs_) r.bytes.clear();
  try {
    if (journal_) {
      // If restoring throws, discard() is skipped and the journal is kept.
      journal_->restore();
      journal_->discard();
    }
  } catch (const mxf::Error& e) {
    log(5, std::string("the clip could not be put back: ") + e.what(), "OPAtomInsertWriter::process");
  }
  return status;
}

bool OpAtomInsertWriter::writePicture(TRVSample* sample) {
  TRVDataSample* video = sample->getVideo();
  const uint64_t at = clip_->frameOffset(position_) + static_cast<uint32_t>(clip_->imageStartOffsets().front());
  try {
    overwrite(*picture_, at, video->getBuffer(0), video->getSize(0));
    return true;
  } catch (const mxf::Error&) {
    return false;
  }
}

bool OpAtomInsertWriter::writeHeldAudio(bool lastFrame) {
  TRVDataSample* audio = held_->getAudio();
  const uint32_t bytesPerSample = static_cast<uint32_t>(target_->getAudioBitsPerSample()) / 8;
  const uint32_t channels = static_cast<uint32_t>(target_->getAudioChannels());
  // Without a usable width or any channels there is nothing to write, which counts as success and
  // leaves audioPosition_ where it was.
  if (bytesPerSample == 0 || bytesPerSample > 4 || channels == 0) return true;
  const uint32_t stride = bytesPerSample * channels;
  // The source interleaves all channels of all tracks, so eight channels of 24 bits step by 24
  // bytes. An incomplete sample at the end is dropped.
  const uint32_t samples = audio->getSize(0) / stride;
  const auto* source = static_cast<const uint8_t*>(audio->getBuffer(0));
  bool ok = true;
  int32_t first = 0;
  for (int32_t d = 0; d < target_->getAudioTracks(); ++d) {
    const int32_t c = target_->getChannelsInTrack(d);
    // Ends the loop without an error, and keeps the track's channels inside the route and fade
    // arrays.
    if (c <= 0 || first + c > kMaxChannels) break;
    if (!writeTrackAudio(static_cast<uint32_t>(d), source, stride, samples, first, c, bytesPerSample, lastFrame)) {
      log(5, "failed to write audio track " + std::to_string(d) + " from " + std::to_string(target_->getAudioTracks()) +
                 ", target frame number - " + std::to_string(position_),
          "OPAtomInsertWriter::processAudio");
      ok = false;
    }
    // Moves to the next track's first channel within the same interleaved sample; the stride stays
    // that of all channels.
    source += uint32_t(c) * bytesPerSample;
    first += c;
  }
  audioPosition_ += samples;
  // Frames after the first are inner ones and get no fade until endOfStream() sets this again.
  edge_ = false;
  return ok;
}

bool OpAtomInsertWriter::writeTrackAudio(uint32_t track, const uint8_t* source, uint32_t sourceStride, uint32_t samples,
                                         int32_t firstChannel, int32_t channels, uint32_t bytesPerSample,
                                         bool lastFrame) {
  const auto routes = routes_.begin() + firstChannel;
  const auto fades = fades_.begin() + firstChannel;
  if (std::all_of(routes, routes + channels, [](int32_t r) { return r == -1; })) return true;  // nothing routed here
  const uint32_t n = uint32_t(channels) * bytesPerSample;
  const uint64_t bytes = uint64_t{samples} * n;
  const uint64_t start = clip_->soundEssenceStarts()[track];
  const uint64_t length = clip_->soundEssenceLengths()[track];
  // Never at a sound essence that was not found, nor past its end.
  if (start == 0 || bytes > newAudio_.size() || audioPosition_ < 0 ||
      uint64_t(audioPosition_) * n + bytes > length)
    return false;
  trv::copyStridedRows(source, newAudio_.data(), sourceStride, n, samples, n);
  int32_t fadeFlags[kMaxChannels] = {};
  bool fade = false, keeps = false;
  for (int32_t c = 0; c < channels; ++c) {
    fadeFlags[c] = routes[c] != -1 && fades[c] != 0 ? 1 : 0;
    fade = fade || fadeFlags[c] != 0;
    keeps = keeps || routes[c] == -1;
  }
  fade = fade && edge_;
  const uint64_t at = start + uint64_t(audioPosition_) * n;
  try {
    mxf::File& file = *sounds_[track];
    if (keeps || fade) {
      // The target's own bytes there, never bytes of the insert still in the run.
      Run& run = runOf(file);
      if (!run.bytes.empty() && at < run.at + run.bytes.size() && run.at < at + bytes) send(run);
      file.seek(at);
      file.readExact(targetAudio_.data(), static_cast<size_t>(bytes));
    }
    for (int32_t c = 0; c < channels; ++c) {
      if (routes[c] != -1) continue;
      trv::copyStridedRows(targetAudio_.data() + uint32_t(c) * bytesPerSample,
                           newAudio_.data() + uint32_t(c) * bytesPerSample, n, n, samples, bytesPerSample);
    }
    if (fade) {
      // The window is the frame's first or last F samples, never more than the frame.
      const uint32_t f = std::min(samples, trv::crossFadeSamples(samples, crossFade_));
      const uint32_t o = lastFrame ? n * (samples - f) : 0;
      trv::crossFadeAudio(newAudio_.data() + o, targetAudio_.data() + o, f, uint32_t(channels), fadeFlags, bytesPerSample,
                          !lastFrame);
    }
    overwrite(file, at, newAudio_.data(), static_cast<size_t>(bytes));
    return true;
  } catch (const mxf::Error&) {
    return false;
  }
}

TRVStatus OpAtomInsertWriter::endOfStream(int32_t flag, int32_t status) {
  TRVStatus result = failed_ ? kStatusWriteError : kStatusOk;
  if (!failed_ && !trv::isSuccessStatus(TRVStatus(status))) {
    // A run stopped elsewhere (a source that failed part-way) leaves no
    // frame of it in the clip either.
    result = fail(TRVStatus(status), "the insert ended with status " + std::to_string(status));
  }
  bool ok = true;
  if (!failed_ && held_ != nullptr && target_ != nullptr && clip_) {
    // Lets the fade apply again, now to the closing frame.
    edge_ = true;
    ok = writeHeldAudio(true);
  }
  trv::safeRelease(&held_);
  // Every byte reaches the files here, not when the writer goes.
  try {
    // The runs must be sent before the flushes, or their bytes would miss them.
    if (!failed_) sendRuns();
    if (!failed_ && picture_) picture_->flush();
    if (!failed_)
      for (auto& s : sounds_) s->flush();
  } catch (const mxf::Error&) {
    ok = false;
  }
  if (!ok) {
    result = fail(kStatusWriteError, "failed to write the insert's last bytes");
  } else if (!failed_ && journal_) {
    // Only after the flushes have succeeded are the old bytes given up; until then fail() can
    // still put them back.
    journal_->discard();
  }
  // A failure of the writer's own (its last sound or bytes) is not told on
  // as a complete insert.
  passEndOfStreamAfter(flag, status, result);
  return result;
}

}  // namespace vorlan::opatom
