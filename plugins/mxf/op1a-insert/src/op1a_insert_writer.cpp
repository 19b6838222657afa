#include "op1a_insert_writer.h"

#include <algorithm>

#include "op1a_parser.h"
#include "trv/glue/cross_fade.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/anc_data.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/klv.h"

namespace vorlan::op1ainsert {

namespace {

constexpr int32_t kRouteKeep = -1;
// The ring of a track holds this many sample frames.
constexpr uint32_t kRingSamples = 6006;
// The ring opens with this many of the target's own samples: inserted sound
// lags by them.
constexpr uint32_t kRingLead = 2;
// An AES3 sound element (D-10): a 4-byte header (flags, sample count, mask
// of valid channels), then per sample 8 words of 4 bytes, little-endian,
// the channel number and flags in the low 4 bits, the audio in bits 4-27.
constexpr uint32_t kAes3Header = 4, kAes3SampleBytes = 32, kAes3Channels = 8;

// The routed channels' new samples into the words of an AES3 element; every
// other bit of the element stays.
void patchAes3Words(uint8_t* element, const uint8_t* pcm, uint32_t samples, uint32_t ch, uint32_t b,
                    const int32_t* routes) {
  const uint32_t used = std::min<uint32_t>(b, 3);
  for (uint32_t s = 0; s < samples; ++s)
    for (uint32_t i = 0; i < ch; ++i) {
      if (routes[i] == kRouteKeep) continue;
      const uint8_t* sample = pcm + (size_t(s) * ch + i) * b;
      uint32_t v = 0;
      for (uint32_t k = 0; k < used; ++k) v |= uint32_t(sample[b - used + k]) << (8 * (3 - used + k));
      uint8_t* w = element + kAes3Header + size_t(s) * kAes3SampleBytes + 4 * i;
      const uint32_t old = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
      const uint32_t word = (old & 0xF000000Fu) | (v << 4);
      for (int k = 0; k < 4; ++k) w[k] = uint8_t(word >> (8 * k));
    }
}

}  // namespace

Op1aInsertWriter::Op1aInsertWriter()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = false,
                   .endOfStreamAnswersNext = false}) {
  routes_.fill(kRouteKeep);
}

Op1aInsertWriter::~Op1aInsertWriter() {
  trv::safeRelease(&held_);
  trv::safeRelease(&info_);
  trv::safeRelease(&logger_);
}

void Op1aInsertWriter::log(int32_t level, const std::string& text, const char* function) {
  if (logger_ != nullptr) logger_->log(level, text.c_str(), this, function, __LINE__);
}

bool Op1aInsertWriter::open(const wchar_t* path) {
  path_ = std::filesystem::path(pathToUtf8(path));
  try {
    // The index is read at the first frame written: a header edit writes none.
    if (!core_.open(path_, true)) throw mxf::Error("not an OP1a file");
    file_ = std::make_unique<mxf::File>(path_, mxf::File::Mode::Update);
    journal_ = std::make_unique<mxf::UndoJournal>(path_);
    return true;
  } catch (const mxf::Error&) {
    log(kLogError, "failed to open file " + path_.string(), "OP1AInsertWriter::open");
    return false;
  }
}

TRVStatus Op1aInsertWriter::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  return ChainFilter::setProperty(record);
}

void Op1aInsertWriter::takeProperty(const TRVProperty& r) {
  switch (r.id()) {
    case kPropInsertPosition: target_ = r.value32(); break;
    case kPropInsertType: insertType_ = r.value32(); break;
    case kPropFileInfo:
      trv::holdReference(info_, r.get<trv::prop::FileInfo>().value);
      duration_ = -1;
      break;
    case kPropAudioRoute: {
      // Channels outside the table are not the target's.
      const auto route = r.get<trv::prop::AudioRoute>();
      if (route.outputChannel < 0 || route.outputChannel >= kMaxChannels) break;
      routes_[size_t(route.outputChannel)] = route.source;
      fades_[size_t(route.outputChannel)] = route.extra;
      break;
    }
    case kPropInsertParameter: crossFade_ = float(r.get<trv::prop::InsertParameter>().value); break;
    case kPropLogger: trv::holdReference(logger_, r.get<trv::prop::Logger>().value); break;
    default: break;
  }
}

void Op1aInsertWriter::overwrite(uint64_t offset, const uint8_t* bytes, uint64_t n) {
  journal_->keep(*file_, offset, n);
  file_->seek(offset);
  file_->write(bytes, n);
}

TRVStatus Op1aInsertWriter::fail(TRVStatus status, const std::string& text) {
  log(kLogError, text);
  failed_ = true;
  try {
    trv::safeRelease(&held_);
    journal_->restore();
    journal_->discard();
  } catch (const mxf::Error& e) {
    log(kLogError, std::string("the target could not be put back: ") + e.what());
  }
  return status;
}

int64_t Op1aInsertWriter::ownElement(int64_t at, uint32_t frame) {
  // The reader walks on through the packages behind for an element a
  // package lacks; what it finds there belongs to another frame.
  if (at < 0 || frame + 1 >= core_.duration()) return at;
  const int64_t next = core_.editUnitOffset(frame + 1);
  return next >= 0 && at >= next ? -1 : at;
}

TRVStatus Op1aInsertWriter::writePicture(TRVDataSample& video, uint32_t frame) {
  const auto* bytes = static_cast<const uint8_t*>(video.getBuffer(0));
  const uint64_t size = uint64_t(std::max(video.getSize(0), 0));
  const int64_t at = ownElement(core_.pictureOffset(frame), frame);
  if (at < 0) return fail(kStatusReadError, "no picture element in target frame " + std::to_string(frame));
  file_->seek(uint64_t(at));
  const mxf::KlvHeader klv = mxf::readKlvHeader(*file_);
  const uint64_t room = klv.length;
  const bool endAligned = info_->getCodec() == kCodecAvcIntra;
  if (size > room || (size < room && !endAligned && room - size < 17))
    return fail(kStatusWrongData, "a picture of " + std::to_string(size) + " bytes does not fit target frame " +
                                      std::to_string(frame) + " of " + std::to_string(room) + " bytes");
  if (size == room || endAligned) {
    overwrite(klv.valueOffset() + (room - size), bytes, size);
    return kStatusOk;
  }
  // A shorter picture: the element takes its length (in the length field's
  // own size) and a fill item covers the rest of the old value.
  std::vector<uint8_t> region;
  uint8_t ber[mxf::kMaxBerSize];
  const size_t berSize = mxf::encodeBer(size, ber, klv.lengthSize);
  if (berSize != klv.lengthSize)
    return fail(kStatusWrongData, "the picture element's length cannot be rewritten in place");
  region.insert(region.end(), ber, ber + berSize);
  region.insert(region.end(), bytes, bytes + size);
  mxf::appendFill(region, room - size, mxf::kFillKey, 4);
  overwrite(klv.keyOffset + 16, region.data(), region.size());
  return kStatusOk;
}

TRVStatus Op1aInsertWriter::writeTrack(int32_t t, uint32_t c0, uint32_t ch, const uint8_t* frameSound, uint32_t N,
                                       uint32_t fade, bool start, uint32_t frame) {
  const uint32_t b = uint32_t(info_->getAudioBitsPerSample() / 8);
  const uint32_t C = uint32_t(info_->getAudioChannels());
  const uint32_t step = b * ch;
  const int64_t at = ownElement(core_.soundElementOffset(frame, uint32_t(t)), frame);
  if (at < 0) return fail(kStatusReadError, "no sound element of track " + std::to_string(t));
  file_->seek(uint64_t(at));
  const mxf::KlvHeader klv = mxf::readKlvHeader(*file_);
  const uint64_t L = klv.length;
  const bool aes3 = info_->getCodec() == kCodecImx;
  if (aes3 && (L < kAes3Header || (L - kAes3Header) % kAes3SampleBytes != 0 ||
               (L - kAes3Header) / kAes3SampleBytes > kMaxSamplesPerFrame || ch > kAes3Channels || b > 3))
    return fail(kStatusWrongData, "sound element of track " + std::to_string(t) + " is not AES3 of its channels");
  if (!aes3 && (L % step != 0 || L / step > kMaxSamplesPerFrame))
    return fail(kStatusWrongData, "sound element of track " + std::to_string(t) + " is not PCM of its channels");
  const uint32_t E = uint32_t(aes3 ? (L - kAes3Header) / kAes3SampleBytes : L / step);
  if (rings_.size() <= size_t(t)) rings_.resize(size_t(t) + 1);
  if (!rings_[size_t(t)]) {
    // The ring opens with the target's own first samples of this element.
    rings_[size_t(t)] = std::make_unique<trv::CircularBuffer>(step * kRingSamples);
    const TRVStatus s = readElementSound(klv, ch, b, std::min(E, kRingLead), t);
    if (s != kStatusOk) return s;
    std::vector<uint8_t> lead(size_t(step) * kRingLead);
    std::copy(oldSound_.begin(), oldSound_.end(), lead.begin());
    rings_[size_t(t)]->write(lead.data(), int32_t(lead.size()));
  }
  bool inserted = false, kept = false, fading = false;
  std::array<int32_t, kMaxChannels> fadeFlags{};
  for (uint32_t i = 0; i < ch; ++i) {
    const bool in = routes_[c0 + i] != kRouteKeep;
    inserted = inserted || in;
    kept = kept || !in;
    fadeFlags[i] = in && fades_[c0 + i] != 0 && edge_ ? 1 : 0;
    fading = fading || fadeFlags[i] != 0;
  }
  newSound_.assign(size_t(step) * std::max(N, E), 0);
  for (uint32_t i = 0; i < ch; ++i)
    trv::copyAudioSamples(frameSound + (c0 + i) * b, newSound_.data() + i * b, C * b, step, N, int32_t(b),
                          int32_t(b), false);
  // The ring moves with every frame, also for tracks left as they are.
  rings_[size_t(t)]->write(newSound_.data(), int32_t(N * step));
  rings_[size_t(t)]->read(newSound_.data(), int32_t(E * step));
  if (!inserted) return kStatusOk;
  if (const TRVStatus s = readElementSound(klv, ch, b, E, t); s != kStatusOk) return s;
  const uint32_t x = std::min(fade, E);
  // The start fade begins behind the target's own lead samples, where the
  // inserted sound begins.
  const uint32_t lead = std::min(kRingLead, E);
  if (fading && start)
    trv::crossFadeAudio(newSound_.data() + lead * step, oldSound_.data() + lead * step, std::min(x, E - lead), ch,
                        fadeFlags.data(), b, true);
  if (fading && !start)
    trv::crossFadeAudio(newSound_.data() + (E - x) * step, oldSound_.data() + (E - x) * step, x, ch, fadeFlags.data(), b,
                        false);
  if (kept)
    for (uint32_t i = 0; i < ch; ++i)
      if (routes_[c0 + i] == kRouteKeep)
        trv::copyAudioSamples(oldSound_.data() + i * b, newSound_.data() + i * b, step, step, E, int32_t(b),
                              int32_t(b), false);
  if (aes3) {
    patchAes3Words(element_.data(), newSound_.data(), E, ch, b, routes_.data() + c0);
    overwrite(klv.valueOffset(), element_.data(), L);
  } else {
    overwrite(klv.valueOffset(), newSound_.data(), L);
  }
  return kStatusOk;
}

TRVStatus Op1aInsertWriter::readElementSound(const mxf::KlvHeader& klv, uint32_t ch, uint32_t b, uint32_t samples,
                                             int32_t track) {
  const size_t bytes = size_t(samples) * ch * b;
  file_->seek(klv.valueOffset());
  if (info_->getCodec() != kCodecImx) {
    oldSound_.resize(bytes);
    file_->readExact(oldSound_.data(), bytes);
    return kStatusOk;
  }
  element_.resize(klv.length);
  file_->readExact(element_.data(), element_.size());
  // The channels of the track are the element's first words, all valid.
  if (element_[3] != uint8_t((1u << ch) - 1))
    return fail(kStatusNotSupportedByWrapping, "AES3 element of track " + std::to_string(track) +
                                                   " does not carry its channels in its first words");
  oldSound_ = op1a::unpackAes3Element(element_.data(), element_.size(), int32_t(b * 8));
  if (oldSound_.size() < bytes)
    return fail(kStatusWrongData, "AES3 element of track " + std::to_string(track) + " holds fewer samples than it is long");
  oldSound_.resize(bytes);
  return kStatusOk;
}

TRVStatus Op1aInsertWriter::writeHeldSound(bool start) {
  TRVDataSample* audio = held_->getAudio();
  const auto* bytes = static_cast<const uint8_t*>(audio->getBuffer(0));
  const int32_t b = info_->getAudioBitsPerSample() / 8;
  const int32_t C = info_->getAudioChannels();
  const int32_t T = info_->getAudioTracks();
  if (b <= 0 || b > 4 || C <= 0 || C > kMaxChannels || T <= 0)
    return fail(kStatusNotSupportedByWrapping, "target sound of " + std::to_string(C) + " channels of " +
                                                   std::to_string(b) + " bytes cannot take an insert");
  const uint32_t N = uint32_t(std::max(audio->getSize(0), 0)) / uint32_t(C * b);
  if (N > kMaxSamplesPerFrame) return fail(kStatusWrongData, "a frame of " + std::to_string(N) + " samples");
  const uint32_t fade = trv::crossFadeSamples(N, crossFade_);
  const uint32_t frame = uint32_t(target_ - 1);
  uint32_t c0 = 0;
  for (int32_t t = 0; t < T; ++t) {
    const int32_t ch = info_->getChannelsInTrack(t);
    if (ch <= 0 || c0 + uint32_t(ch) > uint32_t(C)) return fail(kStatusWrongData, "the target's tracks do not add up");
    const TRVStatus s = writeTrack(t, c0, uint32_t(ch), bytes, N, fade, start, frame);
    if (s != kStatusOk) return s;
    c0 += uint32_t(ch);
  }
  edge_ = false;
  return kStatusOk;
}

TRVStatus Op1aInsertWriter::writeAncillary(TRVDataSample& data, uint32_t frame) {
  const auto* packets = static_cast<const uint8_t*>(data.getBuffer(0));
  const size_t m = size_t(std::max(data.getSize(0), 0));
  const int64_t at = ownElement(core_.dataOffset(frame), frame);
  if (at < 0) return fail(kStatusReadError, "no ancillary data element in target frame " + std::to_string(frame));
  file_->seek(uint64_t(at));
  const mxf::KlvHeader klv = mxf::readKlvHeader(*file_);
  if (klv.length <= 4) return kStatusOk;
  const std::vector<uint8_t> packed = mxf::ancElementFromPackets(packets, m);
  if (core_.kagSize() < m) {
    // The element keeps its length: only data packing to exactly that fits.
    if (packed.size() != klv.length)
      return fail(kStatusWrongData, "ancillary data of " + std::to_string(packed.size()) + " bytes for an element of " +
                                        std::to_string(klv.length) + " in target frame " + std::to_string(frame));
    overwrite(klv.valueOffset(), packed.data(), packed.size());
    return kStatusOk;
  }
  // The element and the fill behind it form one region, laid out anew.
  if (klv.lengthSize != 4) return fail(kStatusWrongData, "the ancillary data element's length is not 4 bytes long");
  mxf::UL fillKey = mxf::kFillKey;
  mxf::skipKlvValue(*file_, klv);
  const mxf::KlvHeader next = mxf::readNextNonFillHeader(*file_, fillKey);
  const uint64_t start = klv.keyOffset + 16, z = next.keyOffset - start;
  if (packed.size() + 4 > z)
    return fail(kStatusWrongData, "ancillary data of " + std::to_string(packed.size()) +
                                      " bytes does not fit its place in target frame " + std::to_string(frame));
  // A fill item takes the rest when there is room for one; else the element
  // takes the whole region, its data followed by zero bytes.
  const bool filled = z >= packed.size() + 4 + 20;
  uint8_t ber[mxf::kMaxBerSize];
  const size_t berSize = mxf::encodeBer(filled ? packed.size() : z - 4, ber, 4);
  std::vector<uint8_t> region(ber, ber + berSize);
  region.insert(region.end(), packed.begin(), packed.end());
  if (filled)
    mxf::appendFill(region, z - region.size(), fillKey, 4);
  else
    region.resize(z, 0);
  overwrite(start, region.data(), region.size());
  return kStatusOk;
}

TRVStatus Op1aInsertWriter::checkSoundWidths() {
  soundWidthsChecked_ = true;
  // The sound arrives at the one width the file info answers; a routed
  // track stored at another would take the bytes of other samples.
  const int32_t bits = info_->getAudioBitsPerSample();
  const std::vector<mxf::MetadataSet*>& descriptors = core_.soundDescriptors();
  uint32_t c0 = 0;
  for (int32_t t = 0; t < info_->getAudioTracks() && size_t(t) < descriptors.size(); ++t) {
    const uint32_t ch = uint32_t(std::max(info_->getChannelsInTrack(t), 0));
    bool routed = false;
    for (uint32_t i = c0; i < c0 + ch && i < uint32_t(kMaxChannels); ++i) routed = routed || routes_[i] != kRouteKeep;
    c0 += ch;
    const mxf::MetadataSet& d = *descriptors[size_t(t)];
    const int64_t own = d.has("QuantizationBits") ? int64_t(d.getUInt("QuantizationBits")) : bits;
    if (routed && own != bits)
      return fail(kStatusNotSupportedByWrapping, "sound track " + std::to_string(t) + " of " + std::to_string(own) +
                                                     " bits cannot take sound of the file's " + std::to_string(bits));
  }
  return kStatusOk;
}

TRVStatus Op1aInsertWriter::writeFrame(TRVSample& sample) {
  if ((insertType_ & kInsertAudio) != 0 && !soundWidthsChecked_) {
    const TRVStatus s = checkSoundWidths();
    if (s != kStatusOk) return s;
  }
  // The parts are asked for only when they are written.
  TRVDataSample* data = (insertType_ & kInsertData) != 0 ? sample.getData() : nullptr;
  if (data != nullptr && data->getBuffer(0) != nullptr && core_.hasDataElement()) {
    const TRVStatus s = writeAncillary(*data, uint32_t(target_));
    if (s != kStatusOk) return s;
  }
  if ((insertType_ & kInsertVideo) != 0 && sample.getVideo() != nullptr && sample.getVideo()->getBuffer(0) != nullptr) {
    const TRVStatus s = writePicture(*sample.getVideo(), uint32_t(target_));
    if (s != kStatusOk) return s;
  }
  TRVDataSample* audio = (insertType_ & kInsertAudio) != 0 ? sample.getAudio() : nullptr;
  if (audio != nullptr && audio->getBuffer(0) != nullptr) {
    if (!crossFadeInFrames_) {
      crossFade_ = float(info_->getTimebase()) * crossFade_ / 1000.0f;
      crossFadeInFrames_ = true;
    }
    if (held_ != nullptr) {
      const TRVStatus s = writeHeldSound(true);
      if (s != kStatusOk) return s;
    }
    trv::holdReference(held_, &sample);
  }
  return kStatusOk;
}

TRVStatus Op1aInsertWriter::process(TRVSample* sample) {
  // A frame with nothing to write (a header edit's) inside the target is
  // only counted.
  if (sample != nullptr && !failed_ && info_ != nullptr && target_ >= 0 && target_ < duration_ &&
      (insertType_ & (kInsertData | kInsertVideo | kInsertAudio)) == 0) {
    ++target_;
    return next() != nullptr ? next()->process(sample) : kStatusOk;
  }
  return writeOrCheck(sample);
}

TRVStatus Op1aInsertWriter::writeOrCheck(TRVSample* sample) {
  if (failed_) return kStatusWriteError;
  if (info_ != nullptr && duration_ < 0) duration_ = info_->getDuration();
  if (info_ != nullptr && target_ >= 0 && target_ >= duration_) {
    log(kLogInfo, "reached end of target file");
    return kStatusAllBits;
  }
  if (sample == nullptr) return kStatusWrongPointer;
  if (target_ < 0 || info_ == nullptr) {
    log(kLogWarning, "insert settings are not initialized");
    return kStatusNotInitialized;
  }
  // A frame with nothing to write (a header edit's) is only counted.
  if ((insertType_ & (kInsertData | kInsertVideo | kInsertAudio)) != 0) {
    try {
      const TRVStatus s = writeFrame(*sample);
      if (s != kStatusOk) return s;
    } catch (const std::exception& e) {
      return fail(kStatusWriteError, std::string("failed to write target frame ") + std::to_string(target_) + ": " +
                                         e.what());
    }
  }
  ++target_;
  return next() != nullptr ? next()->process(sample) : kStatusOk;
}

TRVStatus Op1aInsertWriter::endOfStream(int32_t flag, int32_t status) {
  TRVStatus result = failed_ ? kStatusWriteError : kStatusOk;
  try {
    // A run that ended in failure elsewhere is not kept either. A WAV source
    // ends its sound with 16, which counts as success.
    if (!failed_ && status != 0 && status != int32_t(kStatusAllBits) && status != int32_t(kStatusWaveReadError)) {
      result = fail(TRVStatus(status), "the insert ended with status " + std::to_string(status));
    } else if (!failed_ && held_ != nullptr) {
      edge_ = true;
      result = writeHeldSound(false);
    }
    if (!failed_) {
      file_->flush();
      journal_->discard();
    }
  } catch (const std::exception& e) {
    result = fail(kStatusWriteError, std::string("failed to finish the insert: ") + e.what());
  }
  trv::safeRelease(&held_);
  // A failure of the writer's own (its last sound, or a frame behind the
  // insert) is not told on as a complete insert.
  passEndOfStreamAfter(flag, status, result);
  return result;
}

}  // namespace vorlan::op1ainsert
