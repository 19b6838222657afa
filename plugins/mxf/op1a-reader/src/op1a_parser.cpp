#include "op1a_parser.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "op1a_file_info.h"
#include "op1a_reader.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"
#include "trv/status.h"
#include "trv/glue/captions.h"
#include "trv/glue/rows.h"
#include "trv/glue/sample.h"
#include "trv/glue/timecode.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::op1a {
namespace {

// The coded-frame record under metadata key 0 of a picture.
struct CodedFrameRecord {
  uint8_t keyFrame = 0;
  uint8_t pad[3] = {};
  int32_t kind = 1;
  int32_t prediction = 0;
  int32_t zero = 0;
  int32_t temporalOffset = 0;
  int32_t keyFrameOffset = 0;
};
static_assert(sizeof(CodedFrameRecord) == 24);

CodedFrameRecord codedFrameRecord(const Op1aReader& core, uint32_t frame) {
  CodedFrameRecord r;
  r.keyFrame = core.isKeyFrame(frame) ? 1 : 0;
  const uint32_t flags = core.indexFlags(frame);
  if (flags == 0xC0) r.kind = 2;
  else if (flags == 0x40) r.kind = 3;
  else if ((flags & 3) == 2) r.kind = 4;
  else if ((flags & 3) == 3) r.kind = 5;
  if (r.kind == 4 || r.kind == 5) r.prediction = ((flags & 0x20) ? 1 : 0) | ((flags & 0x10) ? 2 : 0);
  r.temporalOffset = core.temporalOffset(frame);
  r.keyFrameOffset = core.keyFrameOffset(frame);
  return r;
}

TRVDataSample* makeBufferSample(uint32_t size, uint32_t stride) {
  TRVDataSample* s = nullptr;
  if (trv::createWritableDataSample(&s, nullptr, &size, &stride, 1, nullptr, nullptr) != kStatusOk) return nullptr;
  return s;
}

// Holds an AES3 element to the file's `channels` channels. Sub-frame c of
// every sample is channel c whatever the flags say, so the mask becomes the
// first `channels` sub-frames; those of them the element does not flag valid
// are cleared, so that they come out as silence and never as whatever the
// sub-frame holds, and sub-frames past the file's channels are left out even
// when flagged. A stereo source in an eight-channel file (flags 0x03) thus
// reads as eight channels, six of them silent. False only for a channel
// count no element can carry. An element too short for its header unpacks
// to nothing whatever it says.
bool holdAes3ToChannels(std::vector<uint8_t>& element, int32_t channels) {
  if (element.size() < 4) return true;
  if (channels < 1 || channels > 8) return false;
  const auto first = static_cast<uint8_t>((1u << channels) - 1);
  const auto silent = static_cast<uint8_t>(first & ~element[3]);
  element[3] = first;
  if (silent == 0) return true;
  for (size_t sample = 4; sample + 32 <= element.size(); sample += 32)
    for (int32_t c = 0; c < channels; ++c)
      if (silent & (1u << c)) std::memset(element.data() + sample + 4 * size_t(c), 0, 4);
  return true;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

}  // namespace

std::vector<uint8_t> unpackAes3Element(const uint8_t* element, size_t length, int32_t bitsPerSample) {
  std::vector<uint8_t> out;
  if (element == nullptr || length < 8 || length % 4 != 0 || bitsPerSample <= 0 || bitsPerSample > 24) return out;
  const size_t bytes = static_cast<size_t>(bitsPerSample + 7) / 8;
  const uint32_t declared = element[1] | (uint32_t{element[2]} << 8);
  const uint32_t samples = std::min<uint32_t>(declared, static_cast<uint32_t>((length - 4) / 32));
  const uint8_t mask = element[3];
  out.reserve(size_t{samples} * 8 * bytes);
  for (uint32_t s = 0; s < samples; ++s) {
    const uint8_t* frame = element + 4 + size_t{s} * 32;
    for (int c = 0; c < 8; ++c) {
      if (!(mask & (1u << c))) continue;
      const uint8_t* sub = frame + c * 4;
      const uint32_t word = (sub[0] | (uint32_t{sub[1]} << 8) | (uint32_t{sub[2]} << 16) | (uint32_t{sub[3]} << 24)) >> 4;
      const uint32_t audio = word & 0xFFFFFF;
      for (size_t b = 0; b < bytes; ++b) out.push_back(static_cast<uint8_t>(audio >> (8 * (3 - bytes + b))));
    }
  }
  return out;
}

std::vector<uint8_t> ancPacketsOf436(const uint8_t* element, size_t length) {
  std::vector<uint8_t> out;
  if (element == nullptr || length < 2) return out;
  const uint32_t count = be16(element);
  size_t at = 2;
  for (uint32_t i = 0; i < count; ++i) {
    if (length - at < 14) break;
    const uint8_t* p = element + at;
    const uint32_t arrayCount = be32(p + 6);
    if (arrayCount > length - at - 14) break;
    if (arrayCount >= 3) {
      const uint8_t* payload = p + 14;
      const uint8_t dc = std::min<uint32_t>(payload[2], arrayCount - 3);
      out.push_back(payload[0]);
      out.push_back(payload[1]);
      out.push_back(p[0]);
      out.push_back(p[1]);
      out.push_back(dc);
      out.insert(out.end(), payload + 3, payload + 3 + dc);
    }
    at += 14 + size_t{arrayCount};
  }
  return out;
}

Op1aParser::Op1aParser() = default;

Op1aParser::~Op1aParser() {
  trv::safeRelease(&logger_);
  trv::safeRelease(&pictureSample_);
  trv::safeRelease(&dataSample_);
  trv::safeRelease(&fileInfo_);
}

void Op1aParser::log(const std::string& text, const char* function) {
  if (logger_ != nullptr) logger_->log(5, text.c_str(), this, function, 0);
}

TRVStatus Op1aParser::open(const wchar_t* path) {
  const std::string name = path ? vorlan::toUtf8(path) : std::string();
  auto core = std::make_unique<Op1aReader>();
  auto* info = new (std::nothrow) Op1aFileInfo();
  // The index is read by the first frame read: a header edit reads none.
  if (path == nullptr || info == nullptr || !core->open(std::filesystem::path(name), true) || !info->analyse(*core)) {
    trv::safeRelease(&info);
    log("failed to open file " + name, "Op1aParser::open");
    return kStatusUnsupportedFile;
  }
  core_ = std::move(core);
  trv::safeRelease(&fileInfo_);
  fileInfo_ = info;
  pictureHeader_.clear();
  pictureHeaderKnown_ = false;
  return kStatusOk;
}

void Op1aParser::takePictureHeader() {
  pictureHeaderKnown_ = true;
  if (fileInfo_->getCodec() != 6 || core_->isConstantSize()) return;
  std::vector<uint8_t> frame0;
  if (core_->readPicture(0, frame0) && frame0.size() >= 512) pictureHeader_.assign(frame0.begin(), frame0.begin() + 512);
}

TRVStatus Op1aParser::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  const int32_t id = record->id();
  if (fileInfo_ == nullptr) return kStatusOk;
  if (id == kPropVideoCodec || id == kPropTimebase) {
    record->write<int64_t>(4, id == kPropVideoCodec ? fileInfo_->getCodec() : fileInfo_->getTimebase());
    return kStatusOk;
  }
  if (id == kPropAudioTrack) return fileInfo_->getProperty(record);
  return kStatusOk;
}

TRVStatus Op1aParser::setProperty(TRVProperty* record) {
  if (record == nullptr || !core_) return kStatusWrongPointer;
  const int32_t id = record->id();
  if (id == kPropGopInfo) {
    answerGop(record);
  } else if (id == kPropLogger) {
    trv::holdReference(logger_, record->read<TRVLogger*>(4));
  }
  return kStatusOk;
}

void Op1aParser::answerGop(TRVProperty* record) {
  auto answer = record->get<trv::prop::GopInfo>();
  auto* g = &answer;
  const int32_t f = g->frame;
  const uint32_t duration = core_->duration();
  if (f < 0 || static_cast<uint32_t>(f) >= duration) {
    g->decodeStart = g->keyFrame = g->nextKeyFrame = f;
    record->put(answer);
    return;
  }
  const uint32_t k = core_->nearestKeyFrame(static_cast<uint32_t>(f));
  g->keyFrame = static_cast<int32_t>(k);
  g->decodeStart = static_cast<int32_t>(core_->isRandomAccess(k) || k == 0 ? k : core_->nearestKeyFrame(k - 1));
  // Past the index rows no frame is a key frame: the search ends there.
  const uint32_t searched = std::min(duration, core_->isConstantSize() ? duration : core_->rowCount());
  uint32_t next = k + 1;
  while (next < searched && !core_->isKeyFrame(next)) ++next;
  if (next >= searched) next = duration;
  g->nextKeyFrame = static_cast<int32_t>(std::min(next, duration));
  record->put(answer);
}

TRVStatus Op1aParser::seek(uint32_t* frame) {
  if (frame == nullptr) {
    log("wrong pointer of frame number", "Op1aParser::seek");
    return kStatusWrongData;
  }
  if (core_) *frame = core_->nearestKeyFrame(*frame);
  return kStatusOk;
}

bool Op1aParser::readPicture(uint32_t frame) {
  if (!pictureHeaderKnown_) takePictureHeader();
  TRVDataSample* sample = nullptr;
  const size_t lead = pictureHeader_.size();
  const bool ok = core_->readPicture(frame, [&](uint64_t n) -> uint8_t* {
    if (n + lead > UINT32_MAX) return nullptr;
    sample = makeBufferSample(static_cast<uint32_t>(n + lead), static_cast<uint32_t>(n + lead));
    if (sample == nullptr) return nullptr;
    auto* buffer = static_cast<uint8_t*>(sample->getBuffer(0));
    if (lead) std::memcpy(buffer, pictureHeader_.data(), lead);
    return buffer + lead;
  });
  if (!ok) {
    trv::safeRelease(&sample);
    return false;
  }
  const CodedFrameRecord record = codedFrameRecord(*core_, frame);
  sample->setMetadata(0, &record, sizeof record);
  trv::safeRelease(&pictureSample_);
  pictureSample_ = sample;
  return true;
}

bool Op1aParser::readAes3(uint32_t frame, TRVDataSample** out) {
  if (!core_->readSound(frame, 0, soundElement_)) {
    log("failed to read audio, frame number - " + std::to_string(frame), "Op1aParser::read");
    return false;
  }
  // The unpacked sound is handed on as the file's channels of bits / 8
  // bytes each, those the element does not flag valid silent: a width of no
  // whole bytes, or more channels than an element carries, would be heard
  // as other samples.
  const int32_t bits = fileInfo_->getAudioBitsPerSample();
  if (bits <= 0 || bits % 8 != 0 || bits > 24 || !holdAes3ToChannels(soundElement_, fileInfo_->getAudioChannels())) {
    log("failed to read audio, frame number - " + std::to_string(frame) + ": the AES3 element does not carry the " +
            std::to_string(fileInfo_->getAudioChannels()) + " channels of " + std::to_string(bits) +
            " bits of the file",
        "Op1aParser::read");
    return false;
  }
  const auto pcm = unpackAes3Element(soundElement_.data(), soundElement_.size(), bits);
  const uint32_t stride = static_cast<uint32_t>(std::max(1, fileInfo_->getAudioChannels() * bits / 8));
  *out = makeBufferSample(static_cast<uint32_t>(pcm.size()), stride);
  if (*out == nullptr) return false;
  if (!pcm.empty()) std::memcpy((*out)->getBuffer(0), pcm.data(), pcm.size());
  return true;
}

bool Op1aParser::readPcm(uint32_t frame, TRVDataSample** out) {
  const int32_t bits = fileInfo_->getAudioBitsPerSample();
  const int32_t tracks = fileInfo_->getAudioTracks();
  if (bits <= 0 || bits % 8 != 0 || bits > 32 || fileInfo_->getAudioChannels() <= 0) return false;
  if (!fileInfo_->soundTracksShareTheirWidth()) {
    log("failed to read audio, frame number - " + std::to_string(frame) +
            ": its tracks differ in bits per sample, read at one width they would be other samples",
        "Op1aParser::read");
    return false;
  }
  const uint64_t allBytes = uint64_t(fileInfo_->getAudioChannels()) * uint32_t(bits) / 8;
  if (allBytes > kMaxElementBytes) return false;
  const uint32_t frameBytes = static_cast<uint32_t>(allBytes);
  uint32_t frames = 0, position = 0;
  for (int32_t t = 0; t < tracks; ++t) {
    const uint32_t trackBytes = static_cast<uint32_t>(std::max(fileInfo_->getChannelsInTrack(t), 0)) * uint32_t(bits) / 8;
    if (!core_->readSound(frame, static_cast<uint32_t>(t), soundElement_) || trackBytes == 0) {
      log("failed to read audio track number " + std::to_string(t) + " from " + std::to_string(tracks), "Op1aParser::read");
      trv::safeRelease(out);
      return false;
    }
    const uint32_t own = static_cast<uint32_t>(soundElement_.size() / trackBytes);
    if (t == 0) {
      frames = own;
      // The interleaved frame of every track stays within what one element may hold.
      if (uint64_t{frames} * frameBytes > kMaxElementBytes) return false;
      *out = makeBufferSample(frames * frameBytes, frameBytes);
      if (*out == nullptr) return false;
      std::memset((*out)->getBuffer(0), 0, size_t{frames} * frameBytes);
    }
    if (position + uint64_t{trackBytes} > frameBytes) {
      trv::safeRelease(out);
      return false;
    }
    // Tracks longer than the first are clipped to it, shorter ones leave silence.
    auto* dst = static_cast<uint8_t*>((*out)->getBuffer(0)) + position;
    const uint32_t n = std::min(own, frames);
    trv::copyStridedRows(soundElement_.data(), dst, trackBytes, static_cast<uint32_t>(frameBytes), n, trackBytes);
    position += trackBytes;
  }
  return *out != nullptr;
}

bool Op1aParser::readCodedAudio(uint32_t frame, TRVDataSample** out) {
  const int32_t tracks = std::min(fileInfo_->getAudioTracks(), 127);
  std::vector<std::vector<uint8_t>> elements(static_cast<size_t>(tracks));
  for (int32_t t = 0; t < tracks; ++t) {
    if (!core_->readSound(frame, static_cast<uint32_t>(t), elements[t])) {
      log("failed to read audio track number " + std::to_string(t) + " from " + std::to_string(tracks), "Op1aParser::read");
      return false;
    }
  }
  const mxf::Rational rate = core_->pictureEditRate();
  const int32_t samples = std::max(trv::audioSamplesPerFrame(static_cast<int32_t>(frame), fileInfo_->getRateNumerator(),
                                                             fileInfo_->getRateDenominator()), 0);
  (void)rate;
  const uint32_t frameBytes = static_cast<uint32_t>(std::max(1, fileInfo_->getAudioBitsPerSample() * fileInfo_->getAudioChannels() / 8));
  // The room for the decoded frame follows the picture rate: a rate far
  // below a frame a second would ask for more than one element may hold.
  if (uint64_t{static_cast<uint32_t>(samples)} * frameBytes > kMaxElementBytes) {
    log("failed to read audio, frame number - " + std::to_string(frame) + ": " + std::to_string(samples) +
            " samples a frame at the picture rate",
        "Op1aParser::read");
    return false;
  }
  std::vector<uint32_t> sizes{static_cast<uint32_t>(samples) * frameBytes}, strides{frameBytes};
  for (const auto& e : elements) {
    sizes.push_back(static_cast<uint32_t>(e.size()));
    strides.push_back(1);
  }
  if (trv::createWritableDataSample(out, nullptr, sizes.data(), strides.data(), static_cast<int32_t>(sizes.size()),
                                    nullptr, nullptr) != kStatusOk)
    return false;
  std::memset((*out)->getBuffer(0), 0, sizes[0]);
  for (size_t t = 0; t < elements.size(); ++t)
    if (!elements[t].empty()) std::memcpy((*out)->getBuffer(static_cast<int32_t>(t + 1)), elements[t].data(), elements[t].size());
  int32_t map[129] = {};
  map[0] = 1;
  map[1] = -1;
  for (int32_t t = 0; t < tracks; ++t) map[t + 2] = t;
  (*out)->setMetadata(1, map, sizeof map);
  return true;
}

bool Op1aParser::readSound(uint32_t frame, TRVDataSample** out) {
  if (fileInfo_->getCodec() == 10) return readAes3(frame, out);
  if (fileInfo_->getAudioCodec() == 1) return readCodedAudio(frame, out);
  return readPcm(frame, out);
}

bool Op1aParser::readAncillary(uint32_t frame) {
  std::vector<uint8_t> element;
  const bool ok = core_->readData(frame, element);
  TRVDataSample* sample = nullptr;
  if (ok && element.size() > 19) {
    const auto packets = ancPacketsOf436(element.data(), element.size());
    sample = makeBufferSample(static_cast<uint32_t>(packets.size()), 1);
    if (sample == nullptr) return false;
    if (!packets.empty()) std::memcpy(sample->getBuffer(0), packets.data(), packets.size());
  } else {
    const float rate = fileInfo_->getRateDenominator() > 0
                           ? float(fileInfo_->getRateNumerator()) / float(fileInfo_->getRateDenominator())
                           : 0.f;
    if (trv::createPaddingCDPSample(&sample, nullptr, trv::cdpFrameRateCode(rate), static_cast<uint16_t>(frame)) !=
        kStatusOk)
      return false;
  }
  trv::safeRelease(&dataSample_);
  dataSample_ = sample;
  if (!ok) log("failed to read captions, frame number - " + std::to_string(frame), "Op1aParser::read");
  return ok;
}

TRVStatus Op1aParser::read(int32_t frame, TRVSample** out, int32_t mask) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  if (!core_ || frame < 0) return kStatusReadError;
  const uint32_t f = static_cast<uint32_t>(frame);
  try {
    bool failed = false;
    if (mask & 1) {
      if (!readPicture(f)) {
        log("failed to read video, frame number - " + std::to_string(frame), "Op1aParser::read");
        failed = true;
      }
    }
    TRVDataSample* audio = nullptr;
    if ((mask & 2) && !failed && fileInfo_->getAudioChannels() != 0) failed = !readSound(f, &audio);
    if ((mask & 4) && fileInfo_->getCaptions() != 0 && !readAncillary(f)) failed = true;
    if (failed) {
      trv::safeRelease(&audio);
      return kStatusReadError;
    }
    // The frame's time code counts on from the file's start time code; a
    // start near the top of the range (no time code a file means) wraps.
    const auto timecode = static_cast<int32_t>(static_cast<uint32_t>(frame) + static_cast<uint32_t>(fileInfo_->getTimecode()));
    const TRVStatus s = trv::createSample(out, pictureSample_, audio, dataSample_, nullptr, 0, 0,
                                          fileInfo_->getRateDenominator(), frame, timecode);
    trv::safeRelease(&audio);
    if (s != kStatusOk) {
      log("failed to read sample number " + std::to_string(frame) + ": out of memory", "Op1aParser::read");
      return kStatusOutOfMemory;
    }
    return kStatusOk;
  } catch (const std::exception&) {
    return kStatusReadError;
  }
}

}  // namespace vorlan::op1a
