#include "movie_description.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "caption_608_reader.h"
#include "saturate.h"
#include "trv/glue/timecode.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_property.h"
#include "vorlan/mp4/mp4_track.h"
#include "vorlan/mp4/timecode_start.h"

namespace vorlan::mov {

using mp4::MP4Error;

uint32_t fourCCOf(const char* t) {
  if (t == nullptr) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(t[i] == 0 ? 0 : t[i]);
  return v;
}

uint8_t FileBytes::u8(uint64_t p) {
  file_.SetPosition(p);
  return file_.ReadUInt8();
}
uint16_t FileBytes::u16(uint64_t p) {
  file_.SetPosition(p);
  return file_.ReadUInt16();
}
uint32_t FileBytes::u32(uint64_t p) {
  file_.SetPosition(p);
  return file_.ReadUInt32();
}
uint64_t FileBytes::u64(uint64_t p) {
  file_.SetPosition(p);
  return file_.ReadUInt64();
}
void FileBytes::bytes(uint64_t p, uint8_t* out, uint64_t count) {
  file_.SetPosition(p);
  file_.ReadBytes(out, count);
}

VideoRecord VideoRecord::placeholder() {
  VideoRecord r;
  r.sampleEntryType = 0xFFFFFFFFu;
  r.noVideo = 1;
  r.interlaceValue = 0;
  r.fieldDetail = 0;
  r.nonIntegerRate = 1;
  r.roundedRate = 24;
  r.frameRate = 23.97f;
  r.colourSpace = -1;
  return r;
}

void readTrackLanguage(mp4::MP4File& file, uint32_t index, int32_t* language) {
  const std::string path = "moov.trak[" + std::to_string(index) + "].mdia.mdhd";
  mp4::MP4Atom* mdhd = file.FindAtom(path.c_str());
  if (mdhd == nullptr) return;
  *language = FileBytes(file).u16(mdhd->GetStart() + 8 + 20);
}

namespace {

std::string trakPath(uint32_t index, const char* suffix) {
  return "moov.trak[" + std::to_string(index) + "]" + suffix;
}

// One box among a visual sample entry's extension boxes (after its 78 bytes
// of fields); a box whose size cannot be stepped over ends the scan.
struct EntryBox {
  uint64_t position = 0;
  uint32_t size = 0;
};

template <typename SizeTest>
bool findEntryBox(FileBytes& bytes, const mp4::MP4Atom* entry, uint32_t type, SizeTest sizeOk, EntryBox* out) {
  uint64_t p = entry->GetStart() + 86;
  const uint64_t end = entry->GetEnd();
  while (p < end && end - p > 8) {
    const uint32_t size = bytes.u32(p);
    const uint32_t boxType = bytes.u32(p + 4);
    if (boxType == type && sizeOk(size)) {
      out->position = p;
      out->size = size;
      return true;
    }
    if (size < 8) return false;
    p += size;
  }
  return false;
}

struct CodecRow {
  const char* entry;
  int32_t VideoRecord::*flag;
  int32_t colourSpace;  // -1: the record keeps its value
};

const CodecRow* findCodecRow(uint32_t entry) {
  static const std::vector<CodecRow> rows = [] {
    std::vector<CodecRow> r;
    for (const char* e : {"xdv1", "xdv2", "xdv3", "xdv4", "xdv5", "xdv6", "xdv7", "xdv8", "xdv9", "xdva", "xdvb",
                          "xdvc", "xdvd", "xdve", "xdvf", "xd51", "xd54", "xd55", "xd56", "xd57", "xd58", "xd59",
                          "xd5a", "xd5b", "xd5c", "xd5d", "xd5e", "xd5f", "xdhd", "xdh2"})
      r.push_back({e, &VideoRecord::isXdcam, 0});
    for (const char* e : {"apco", "apcs", "apcn", "apch", "ap4h", "ap4x"}) r.push_back({e, &VideoRecord::isProRes, 0});
    for (const char* e : {"dvc ", "dvcp", "dvl ", "dvlp", "dvh2", "dvh3", "dvhp", "dvhq", "AVdv", "dv5n", "dv5p",
                          "dvpn", "dvpp"})
      r.push_back({e, &VideoRecord::isDv, 0});
    for (const char* e : {"dvh5", "dvh6", "AVd1"}) r.push_back({e, &VideoRecord::isDv, 1});
    r.push_back({"2vuy", &VideoRecord::isUncompressed, 0});
    r.push_back({"v210", &VideoRecord::isUncompressed, 1});
    r.push_back({"r210", &VideoRecord::isUncompressed, 2});
    for (const char* e : {"AVdn", "AVdh"}) r.push_back({e, &VideoRecord::isDnxhd, -1});
    for (const char* e : {"ai12", "ai13", "ai15", "ai16", "ai52", "ai53", "ai55", "ai56", "AVin"})
      r.push_back({e, &VideoRecord::isAvcIntra, -1});
    r.push_back({"avc1", &VideoRecord::isH264, 0});
    for (const char* e : {"hvc1", "hev1"}) r.push_back({e, &VideoRecord::isHevc, 0});
    for (const char* e : {"mx3n", "mx3p", "mx4n", "mx4p", "mx5n", "mx5p"}) r.push_back({e, &VideoRecord::isImx, 0});
    return r;
  }();
  for (const auto& row : rows)
    if (fourCCOf(row.entry) == entry) return &row;
  return nullptr;
}

void copyConfig(FileBytes& bytes, const mp4::MP4Atom* box, std::vector<uint8_t>* config) {
  const uint64_t n = std::min<uint64_t>(box->GetSize(), VideoRecord::kMaxConfigBytes);
  config->resize(n);
  if (n) bytes.bytes(box->GetStart() + 8, config->data(), n);
}

void readExtensionBoxes(FileBytes& bytes, const mp4::MP4Atom* entry, VideoRecord& r) {
  EntryBox b;
  if (findEntryBox(bytes, entry, fourCC("fiel"), [](uint32_t s) { return s > 9; }, &b)) {
    r.interlaceValue = bytes.u8(b.position + 8) - 1;
    r.fieldDetail = bytes.u8(b.position + 9);
  }
  if (findEntryBox(bytes, entry, fourCC("pasp"), [](uint32_t s) { return s > 12; }, &b)) {
    r.aspectH = static_cast<int32_t>(bytes.u32(b.position + 8));
    r.aspectV = static_cast<int32_t>(bytes.u32(b.position + 12));
  }
  if (findEntryBox(bytes, entry, fourCC("gama"), [](uint32_t s) { return s >= 12; }, &b))
    r.gamma = static_cast<float>(bytes.u32(b.position + 8) / 65536.0);
  if (findEntryBox(bytes, entry, fourCC("ACLR"), [](uint32_t s) { return s == 24; }, &b))
    r.colourRange = static_cast<int32_t>(bytes.u32(b.position + 16));
  if (findEntryBox(bytes, entry, fourCC("clli"), [](uint32_t s) { return s == 12; }, &b)) {
    r.hasContentLight = 1;
    r.maxCll = bytes.u16(b.position + 8);
    r.maxFall = bytes.u16(b.position + 10);
  }
  if (findEntryBox(bytes, entry, fourCC("mdcv"), [](uint32_t s) { return s == 32; }, &b)) {
    r.hasMasteringDisplay = 1;
    for (int i = 0; i < 8; ++i) r.mastering[i] = bytes.u16(b.position + 8 + 2 * i);
    r.maxLuminance = static_cast<int32_t>(bytes.u32(b.position + 24));
    r.minLuminance = static_cast<int32_t>(bytes.u32(b.position + 28));
  }
}

void readCleanAperture(FileBytes& bytes, const mp4::MP4Atom* entry, VideoRecord& r) {
  if (r.width <= 0 || r.height <= 0) return;
  EntryBox b;
  if (!findEntryBox(bytes, entry, fourCC("clap"), [](uint32_t s) { return s >= 40; }, &b)) return;
  int32_t v[8];
  for (int i = 0; i < 8; ++i) v[i] = static_cast<int32_t>(bytes.u32(b.position + 8 + 4 * i));
  for (int i = 1; i < 8; i += 2)
    if (v[i] == 0) return;  // a zero denominator gives no padding
  const float h = (static_cast<float>(r.width) - static_cast<float>(v[0]) / v[1]) * 0.5f;
  const float a = static_cast<float>(v[4]) / v[5];
  const float vv = (static_cast<float>(r.height) - static_cast<float>(v[2]) / v[3]) * 0.5f;
  const float b2 = static_cast<float>(v[6]) / v[7];
  r.padLeft = saturatingInt(h + a);
  r.padRight = saturatingInt(h - a);
  r.padTop = saturatingInt(vv + b2);
  r.padBottom = saturatingInt(vv - b2);
}

void setRate(VideoRecord& r) {
  // Rates beyond a million frames per second only come from damaged
  // tables; the bound keeps rate x 1000 within 32 bits.
  r.roundedRate = std::clamp(saturatingInt(r.frameRate + 0.5f), 0, 1000000);
  if (r.isDv) r.nonIntegerRate = r.roundedRate - std::clamp(saturatingInt(r.frameRate), 0, 1000000);
  else r.nonIntegerRate = std::fabs(static_cast<float>(r.roundedRate) - r.frameRate) > 0.02f ? 1 : 0;
}

}  // namespace

MovieDescription::MovieDescription() : file_(std::make_shared<mp4::MP4File>()) {}

MovieDescription::~MovieDescription() {
  captionReader_.reset();
  file_.reset();
  fileReader_.close();
}

void MovieDescription::reset() {
  videoTracks.clear();
  audioTracks.clear();
  unsupportedTracks.clear();
  frameCount = 0;
  firstTimecode = 0;
  dropFrame = 0;
  timecodeTrackId = -1;
  timecodeFramesPerSecond = 0;
  timecodeRate = 0;
  timecodeSampleOffset = 0;
  std::memset(reelName, 0, sizeof reelName);
  vendor.clear();
  captionTrackId = 0;
  captionLanguage = 0;
  captionFirstSample = 0;
  captionSampleCount = 0;
  captionKind = -2;
  captionRate = 0;
  captionReader_.reset();
  cachedReader_.setFile(nullptr);
  fileReader_.close();
  file_ = std::make_shared<mp4::MP4File>();
}

bool MovieDescription::analyse(const wchar_t* path) {
  reset();
  if (path == nullptr || !fileReader_.open(path)) return false;
  cachedReader_.setFile(&fileReader_);
  // The file stays open with the description: chunk offsets are read from
  // it as the samples are, not held for the whole movie.
  file_->SetTablesStayInFile(true);
  try {
    file_->Read(&cachedReader_);
  } catch (const MP4Error&) {
    // The part of the tree read so far is analysed.
  }
  // Without a movie header there is no time scale or duration to settle
  // the timing with: not a movie this description can serve.
  if (file_->FindAtom("moov.mvhd") == nullptr || file_->GetTimeScale() == 0) {
    reset();
    return false;
  }
  try {
    walkTracks();
  } catch (const std::exception&) {
    reset();
    return false;
  }
  // A picture slower than half a frame a second rounds to a rate of 0,
  // which every frame-to-time step would divide by: not a movie to serve.
  // A picture track without samples yet opens with no frames, as before.
  const VideoRecord& picture = videoTracks.front();
  if (!picture.noVideo && picture.roundedRate == 0 && file_->GetTrack(picture.trackId)->GetNumberOfSamples() > 0) {
    reset();
    return false;
  }
  try {
    settleTiming();
  } catch (const std::exception&) {
  }
  // From here on the samples are read, mostly in order: whole windows.
  cachedReader_.setReadAhead(true);
  return !videoTracks.empty();
}

void MovieDescription::walkTracks() {
  vendor = file_->FindAtom("moov.udta.mrlw") != nullptr ? "marloway" : "";
  uint32_t ticksPerFrame = 100;
  uint32_t videoTracksSeen = 0;
  const uint32_t tracks = file_->GetNumberOfTracks();
  for (uint32_t i = 0; i < tracks; ++i) {
    const int32_t trackId = static_cast<int32_t>(file_->FindTrackId(static_cast<uint16_t>(i)));
    const char* handler = file_->GetTrackType(trackId);
    const char* entryText = nullptr;
    try {
      entryText = file_->GetTrackSampleEntryType(trackId);
    } catch (const MP4Error&) {
      entryText = nullptr;
    }
    if (handler == nullptr || entryText == nullptr) continue;
    const uint32_t entry = fourCCOf(entryText);
    const uint32_t kind = fourCCOf(handler);
    if (kind == fourCC("soun")) {
      // A sound track the reader cannot deliver is left out; the rest of
      // the movie still opens. The sound is read all coded or all PCM, as
      // its first track is, so a track of the other kind is left out too.
      UnsupportedTrack unsupported{trackId, entry};
      try {
        AudioRecord record = buildAudioRecord(*file_, i, trackId, entry);
        if (isReadableSound(record) &&
            (audioTracks.empty() || (audioTracks.front().compressed != 0) == (record.compressed != 0))) {
          audioTracks.push_back(std::move(record));
          continue;
        }
        unsupported.language = record.language;
        unsupported.name.assign(record.name, strnlen(record.name, sizeof record.name));
      } catch (const MP4Error&) {
        readTrackLanguage(*file_, i, &unsupported.language);
      }
      unsupportedTracks.push_back(std::move(unsupported));
    } else if (kind == fourCC("vide")) {
      ++videoTracksSeen;
      analyseVideoTrack(i, trackId, entry, &ticksPerFrame);
    } else if (kind == fourCC("tmcd")) {
      analyseTimecodeTrack(i, trackId);
    } else if (kind == fourCC("clcp")) {
      analyseCaptionTrack(i, trackId, entry);
    }
  }
  // The "c608" frame map needs the picture's frame duration and time scale,
  // whichever order the tracks come in.
  if (captionKind == 0) {
    const bool video = !videoTracks.empty();
    const uint32_t frameTicks = video ? videoTracks.front().frameTicks : ticksPerFrame;
    const uint32_t videoScale = video ? file_->GetTrack(videoTracks.front().trackId)->GetTimeScale()
                                      : file_->GetTrack(captionTrackId)->GetTimeScale();
    captionReader_ = std::make_shared<MOV608CCReader>(*file_, captionTrackId, frameTicks, videoScale);
  }
  // Video of a coding the reader does not know is no audio-only movie.
  if (videoTracks.empty() && videoTracksSeen > 0) throw MP4Error(0, "walkTracks", "unknown video coding");
  if (videoTracks.empty()) videoTracks.push_back(VideoRecord::placeholder());
}

void MovieDescription::analyseVideoTrack(uint32_t i, int32_t trackId, uint32_t entry, uint32_t* ticksPerFrame) {
  FileBytes bytes(*file_);
  VideoRecord r;
  r.trackId = trackId;
  r.sampleEntryType = entry;
  char entryText[5] = {char(entry >> 24), char(entry >> 16), char(entry >> 8), char(entry), 0};
  const std::string entryPath = trakPath(i, ".mdia.minf.stbl.stsd.") + entryText;
  mp4::MP4Atom* entryAtom = file_->FindAtom(entryPath.c_str());
  if (entryAtom != nullptr) readExtensionBoxes(bytes, entryAtom, r);

  if (file_->FindAtom(trakPath(i, ".tapt").c_str()) != nullptr) {
    r.hasAperture = 1;
    float* fields[] = {&r.cleanWidth, &r.cleanHeight, &r.productionWidth, &r.productionHeight, &r.encodedWidth,
                       &r.encodedHeight};
    const char* suffixes[] = {".tapt.clef.width", ".tapt.clef.height", ".tapt.prof.width",
                              ".tapt.prof.height", ".tapt.enof.width", ".tapt.enof.height"};
    for (int k = 0; k < 6; ++k) *fields[k] = file_->GetFloatProperty(trakPath(i, suffixes[k]).c_str());
  }
  if (mp4::MP4Atom* stts = file_->FindAtom(trakPath(i, ".mdia.minf.stbl.stts").c_str())) {
    if (bytes.u32(stts->GetStart() + 12) >= 2) r.variableFrameDuration = 1;
  }
  mp4::MP4Track* track = file_->GetTrack(trackId);
  r.avgBitRate = static_cast<int32_t>(track->GetAvgBitrate());
  readTrackLanguage(*file_, i, &r.language);
  if (track->GetNumberOfSamples() > 0) {
    uint64_t duration = 0;
    track->GetSampleTimes(1, nullptr, &duration);
    *ticksPerFrame = static_cast<uint32_t>(duration);
    r.frameTicks = *ticksPerFrame;
  }
  EntryBox colr;
  if (entryAtom != nullptr && findEntryBox(bytes, entryAtom, fourCC("colr"), [](uint32_t s) { return s > 8; }, &colr)) {
    r.colourPrimaries = bytes.u16(colr.position + 12);
    r.transferCharacteristics = bytes.u16(colr.position + 14);
    r.matrixCoefficients = bytes.u16(colr.position + 16);
  }

  const CodecRow* row = findCodecRow(entry);
  if (row == nullptr) return;
  r.*(row->flag) = 1;
  if (row->colourSpace >= 0) r.colourSpace = row->colourSpace;
  if (r.isDv) r.interlaceValue = 1;
  if (r.isH264) {
    if (mp4::MP4Atom* avcC = file_->FindAtom(trakPath(i, ".mdia.minf.stbl.stsd.avc1.avcC").c_str()))
      copyConfig(bytes, avcC, &r.config);
    uint8_t profile = 0, level = 0;
    file_->GetTrackAVCProfileLevel(trackId, &profile, &level);
    r.avcProfile = profile;
    r.avcLevel = level;
  }
  if (r.isHevc) {
    const std::string path = trakPath(i, ".mdia.minf.stbl.stsd.") + entryText + ".hvcC";
    if (mp4::MP4Atom* hvcC = file_->FindAtom(path.c_str())) copyConfig(bytes, hvcC, &r.config);
  }
  r.width = saturatingInt(file_->GetTrackFloatProperty(trackId, "tkhd.width"));
  r.height = saturatingInt(file_->GetTrackFloatProperty(trackId, "tkhd.height"));
  r.frameRate = static_cast<float>(file_->GetTrackVideoFrameRate(trackId));
  setRate(r);
  frameCount = static_cast<int32_t>(track->GetNumberOfSamples());
  if (entryAtom != nullptr) readCleanAperture(bytes, entryAtom, r);
  videoTracks.push_back(std::move(r));
}

void MovieDescription::analyseTimecodeTrack(uint32_t i, int32_t trackId) {
  FileBytes bytes(*file_);
  const uint32_t s = file_->GetSampleSize(trackId, 1);
  if (s != 4 && s != 8) return;
  uint8_t value[8] = {};
  uint32_t size = s;
  file_->ReadSample(trackId, 1, value, &size, nullptr, nullptr, nullptr, nullptr);
  uint64_t v = 0;
  for (uint32_t k = 0; k < s; ++k) v = (v << 8) | value[k];
  firstTimecode = static_cast<int64_t>(v);
  timecodeTrackId = trackId;
  dropFrame = 0;
  timecodeRate = 0;
  timecodeFramesPerSecond = 0;
  mp4::MP4Atom* tmcd = file_->FindAtom(trakPath(i, ".mdia.minf.stbl.stsd.tmcd").c_str());
  if (s == 4) {
    if (tmcd != nullptr) dropFrame = bytes.u32(tmcd->GetStart() + 20) & 1;
    if (mp4::MP4Atom* stsd = file_->FindAtom(trakPath(i, ".mdia.minf.stbl.stsd").c_str())) {
      const uint32_t scale = bytes.u32(stsd->GetStart() + 40);
      const uint32_t frameDuration = bytes.u32(stsd->GetStart() + 44);
      timecodeRate = frameDuration == 0 ? 0.0f : static_cast<float>(scale) / static_cast<float>(frameDuration);
      timecodeFramesPerSecond = bytes.u8(stsd->GetStart() + 48);
    }
  }
  if (tmcd != nullptr && tmcd->GetEnd() > tmcd->GetStart() + 34 + 12) {
    const uint64_t p = tmcd->GetStart() + 34;
    if (bytes.u32(p + 4) == fourCC("name") && bytes.u32(p) > 12) {
      const uint16_t length = bytes.u16(p + 8);
      if (length >= 1 && length <= 128 && p + 12 + length <= tmcd->GetEnd()) {
        std::memset(reelName, 0, sizeof reelName);
        bytes.bytes(p + 12, reinterpret_cast<uint8_t*>(reelName), length);
      }
    }
  }
}

void MovieDescription::analyseCaptionTrack(uint32_t i, int32_t trackId, uint32_t entry) {
  captionTrackId = trackId;
  captionKind = entry == fourCC("c708") ? 1 : entry == fourCC("c608") ? 0 : -1;

  readTrackLanguage(*file_, i, &captionLanguage);
  captionRate = static_cast<float>(file_->GetTrackVideoFrameRate(trackId));
}

namespace {

constexpr uint64_t kEmptyEditMedia = 4294967295u;

int32_t firstSampleOf(mp4::MP4Track* track) {
  try {
    return static_cast<int32_t>(track->GetSampleIdFromEditTime(0, nullptr, nullptr)) - 1;
  } catch (const MP4Error&) {
    // A first edit of duration 0 (the one edit a fragmented movie's box
    // gives, its length not known when written) runs to the end of the
    // media: the track starts with the sample its media time falls in.
    const uint64_t media = track->GetEditMediaStart();
    if (media == kEmptyEditMedia || media == UINT64_MAX || track->GetEditTotalDuration(1) != 0) throw;
    return static_cast<int32_t>(track->GetSampleIdFromTime(media, false)) - 1;
  }
}

// Where the first edit's media begins past the start of its first unit, at
// the sound's rate; 0 without an edit list or after a leading empty edit.
int64_t editOffsetOf(mp4::MP4Track* track, int32_t firstSample, int32_t sampleRate) {
  const uint64_t media = track->GetEditMediaStart();
  if (media == kEmptyEditMedia || media == UINT64_MAX || firstSample < 0) return 0;
  uint64_t start = 0;
  track->GetSampleTimes(static_cast<uint32_t>(firstSample) + 1, &start, nullptr);
  const uint64_t scale = track->GetTimeScale();
  if (media <= start || scale == 0 || sampleRate <= 0) return 0;
  return static_cast<int64_t>(std::min<uint64_t>(media - start, UINT32_MAX) * static_cast<uint64_t>(sampleRate) / scale);
}

}  // namespace

void MovieDescription::settleTiming() {
  for (auto& v : videoTracks) {
    if (v.noVideo) continue;
    mp4::MP4Track* t = file_->GetTrack(v.trackId);
    v.sampleCount = static_cast<int32_t>(t->GetNumberOfSamples());
    // An edit list that gives no first sample leaves the picture's start
    // to the presented samples below, not the sound and captions untimed.
    try {
      v.firstSample = firstSampleOf(t);
    } catch (const MP4Error&) {
      v.firstSample = 0;
    }
  }
  for (auto& a : audioTracks) {
    mp4::MP4Track* t = file_->GetTrack(a.trackId);
    a.sampleCount = static_cast<int32_t>(t->GetNumberOfSamples());
    try {
      a.firstSample = firstSampleOf(t);
      a.editOffset = editOffsetOf(t, a.firstSample, a.sampleRate);
    } catch (const MP4Error&) {
      a.firstSample = 0;
      a.editOffset = 0;
    }
  }
  if (captionKind != -2) {
    mp4::MP4Track* t = file_->GetTrack(captionTrackId);
    captionSampleCount = static_cast<int32_t>(t->GetNumberOfSamples());
    try {
      captionFirstSample = firstSampleOf(t);
    } catch (const MP4Error&) {
      captionFirstSample = 0;
    }
  }
  VideoRecord& v = videoTracks.front();
  if (!v.noVideo) settleVideoTiming();
  // Sound delayed by leading empty edits, against where the frames begin:
  // the picture's own start, or the movie's start when the picture has a
  // lead-in of its own.
  const uint64_t movieScale = file_->GetTimeScale();
  const int64_t pictureLead =
      v.noVideo ? 0 : static_cast<int64_t>(std::min<uint64_t>(file_->GetTrack(v.trackId)->GetLeadingEmptyDuration(), INT64_MAX / 2));
  const int64_t leadSamples = trv::audioSamplesBeforeFrame(v.leadFrames, v.roundedRate * 1000, 1000 + v.nonIntegerRate);
  // A track whose samples all lie in movie fragments begins at its first
  // fragment's decode time: sound that starts later (or earlier) than the
  // picture's first fragment is delayed (or cut) as much, as a leading
  // empty edit delays it.
  auto fragmentStart = [&](int32_t trackId, int32_t rate) -> int64_t {
    const mp4::MP4Track* t = file_->GetTrack(trackId);
    const uint64_t scale = t->GetTimeScale();
    if (scale == 0) return 0;
    return static_cast<int64_t>(static_cast<__int128>(std::min<uint64_t>(t->GetFragmentStart(), uint64_t{1} << 40)) *
                                rate / static_cast<__int128>(scale));
  };
  for (auto& a : audioTracks) {
    const int64_t lead = static_cast<int64_t>(
        std::min<uint64_t>(file_->GetTrack(a.trackId)->GetLeadingEmptyDuration(), INT64_MAX / 2));
    if (movieScale != 0 && a.sampleRate > 0)
      a.leadIn = static_cast<int64_t>(static_cast<__int128>(lead - pictureLead) * a.sampleRate / static_cast<int64_t>(movieScale)) +
                 (a.sampleRate == 48000 ? leadSamples : 0);
    if (a.sampleRate > 0)
      a.leadIn += fragmentStart(a.trackId, a.sampleRate) - (v.noVideo ? 0 : fragmentStart(v.trackId, a.sampleRate));
  }
  if (v.noVideo) {
    const float scale = static_cast<float>(file_->GetTimeScale());
    const float duration = static_cast<float>(file_->GetDuration());
    if (timecodeTrackId > 0) {
      frameCount = saturatingInt(duration * timecodeRate / scale);
    } else if (captionTrackId != 0) {
      frameCount = saturatingInt(duration * captionRate / scale);
    } else {
      frameCount = saturatingInt(duration * 23.97f / scale);
      timecodeFramesPerSecond = 24;
    }
    v.sampleCount = frameCount;
  }
}

void MovieDescription::settleVideoTiming() {
  VideoRecord& v = videoTracks.front();
  mp4::MP4Track* track = file_->GetTrack(v.trackId);
  // The frames are the samples the edit list presents, in decode order from
  // the earliest of them; with B-frames an edit's media time is a
  // composition time, not a decode time.
  uint32_t first = 0, count = 0;
  if (!track->GetPresentedSamples(&first, &count)) {
    frameCount = 0;
    return;
  }
  v.firstSample = static_cast<int32_t>(std::min<uint32_t>(first, INT32_MAX));
  frameCount = static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
  const uint64_t mediaScale = track->GetTimeScale();
  // A leading empty edit delays the picture: as many black frames before
  // it. After a cut inside a GOP the pictures before the edit keep the
  // numbers below 0 (decoded, never shown).
  const uint64_t movieScale = file_->GetTimeScale();
  const uint64_t lead = track->GetLeadingEmptyDuration();
  if (lead != 0 && movieScale != 0 && v.frameTicks != 0 && lead < (uint64_t{1} << 40)) {
    const unsigned __int128 ticks = static_cast<unsigned __int128>(lead) * mediaScale;
    const unsigned __int128 frame = static_cast<unsigned __int128>(movieScale) * v.frameTicks;
    const unsigned __int128 frames = (ticks + frame / 2) / frame;
    v.leadFrames = static_cast<int32_t>(std::min<unsigned __int128>(frames, VideoRecord::kMaxLeadFrames));
    frameCount = static_cast<int32_t>(std::min<int64_t>(int64_t{frameCount} + v.leadFrames, INT32_MAX));
  }
  // A jump in time is a fragment that begins late or, in a movie box, a
  // sample that lasts longer than its frame (a variable-rate recording that
  // dropped frames): the time-to-sample table then has more than one entry.
  // Frames are counted in the first sample's duration, which in a movie box
  // must be the duration most samples have (the rate's), or every picture
  // after a short first one would seem to follow a gap.
  const bool sampleGaps = v.variableFrameDuration && track->GetCommonSampleDelta() == v.frameTicks;
  if ((track->HasFragments() || sampleGaps) && v.frameTicks != 0) settleGaps(*track, count);
  if (timecodeTrackId != -1 && mediaScale != 0 && v.frameTicks != 0) {
    // The time code's first frame is where its first edit that shows media
    // begins; an empty edit before it (a time code that starts late) puts
    // that frame as many frames into the movie, and the frames before it
    // count back from its value.
    const mp4::MP4Track& tc = *file_->GetTrack(timecodeTrackId);
    timecodeSampleOffset = mp4::TimecodeStartFrame(*file_, tc, mp4::TimecodeTicksPerVideoFrame(tc, v.frameTicks, mediaScale));
  }
}

void MovieDescription::settleGaps(const mp4::MP4Track& track, uint32_t count) {
  VideoRecord& v = videoTracks.front();
  // A jump in time lies between two pictures as they are presented, which
  // with B-frames is not where the longer sample lies in decode order.
  std::vector<int64_t> times(count);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t id = static_cast<uint32_t>(v.firstSample) + k + 1;
    uint64_t start = 0;
    track.GetSampleTimes(id, &start, nullptr);
    const int64_t offset = static_cast<int32_t>(static_cast<uint32_t>(track.GetSampleRenderingOffset(id)));
    times[k] = static_cast<int64_t>(std::min<uint64_t>(start, INT64_MAX / 2)) + offset;
  }
  std::sort(times.begin(), times.end());
  v.gapsHavePictures = !(v.isXdcam || v.isH264 || v.isHevc);
  int64_t total = 0;
  for (uint32_t k = 0; k + 1 < count; ++k) {
    // The frame the picture falls in, to the nearest frame from the first,
    // against the frame the count so far gives it: a picture later than
    // that follows a gap. Pictures a little early or late (the jitter of a
    // recording's clock) fall in their own frame and make none.
    const uint64_t at = static_cast<uint64_t>(times[k + 1] - times[0] + v.frameTicks / 2) / v.frameTicks;
    const uint64_t expected = static_cast<uint64_t>(k) + 1 + static_cast<uint64_t>(total);
    if (at <= expected) continue;
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(std::min<uint64_t>(at - expected, INT32_MAX)),
                                        VideoRecord::kMaxGapFrames - total);
    if (n <= 0) break;
    v.gaps.emplace_back(static_cast<int32_t>(k + 1 + total), static_cast<int32_t>(n));
    v.gapFramesBefore.push_back(static_cast<int32_t>(total));
    total += n;
  }
  v.gapFrames = static_cast<int32_t>(total);
  frameCount = static_cast<int32_t>(std::min<int64_t>(int64_t{frameCount} + total, INT32_MAX));
}

int32_t VideoRecord::sampleFrame(int32_t frame, bool* inGap) const {
  if (inGap != nullptr) *inGap = false;
  // The last gap that begins at or before the frame.
  const auto after = std::upper_bound(gaps.begin(), gaps.end(), frame,
                                      [](int32_t f, const std::pair<int32_t, int32_t>& g) { return f < g.first; });
  if (after == gaps.begin()) return frame;
  const size_t i = static_cast<size_t>(after - gaps.begin()) - 1;
  const auto& [first, n] = gaps[i];
  if (frame < first + n) {
    if (inGap != nullptr) *inGap = true;
    return first - 1 - gapFramesBefore[i];
  }
  return frame - gapFramesBefore[i] - n;
}

int32_t VideoRecord::frameOfSample(int32_t sampleFrame) const {
  // A gap begins after sample first - (the gap frames before it); the gaps
  // that begin at or before the sample all come before its frame.
  size_t lo = 0, hi = gaps.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (int64_t{gaps[mid].first} - gapFramesBefore[mid] <= sampleFrame) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return sampleFrame;
  const int64_t frame = int64_t{sampleFrame} + gapFramesBefore[lo - 1] + gaps[lo - 1].second;
  return static_cast<int32_t>(std::min<int64_t>(frame, INT32_MAX));
}

bool MovieDescription::readSample(int32_t trackId, uint8_t* buffer, uint32_t* size, uint32_t sampleId,
                                  uint64_t* renderingOffset, bool* syncFlag) {
  if (size == nullptr) return false;
  if (captionReader_ && trackId == static_cast<int32_t>(captionReader_->getTrackId())) {
    if (buffer == nullptr || *size <= 3) return false;
    captionReader_->read(static_cast<int32_t>(sampleId), buffer);
    return true;
  }
  try {
    uint64_t offset = 0;
    bool sync = false;
    file_->ReadSample(trackId, sampleId, buffer, size, nullptr, nullptr, &offset, &sync);
    if (renderingOffset) *renderingOffset = offset;
    if (syncFlag) *syncFlag = sync;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool MovieDescription::samplePlace(int32_t trackId, uint32_t sampleId, uint64_t* offset, uint64_t* renderingOffset,
                                   bool* sync) {
  if (captionReader_ && trackId == static_cast<int32_t>(captionReader_->getTrackId())) return false;
  try {
    mp4::MP4Track* track = file_->GetTrack(static_cast<uint32_t>(trackId));
    uint32_t size = 0, toEnd = 0;
    *offset = track->GetSampleFileOffset(sampleId, &size, &toEnd);
    *renderingOffset = track->GetSampleRenderingOffset(sampleId);
    *sync = track->IsSyncSample(sampleId);
    return *offset != 0;
  } catch (const std::exception&) {
    return false;
  }
}

int32_t MovieDescription::sampleSize(int32_t trackId, uint32_t sampleId) {
  if (captionReader_ && trackId == static_cast<int32_t>(captionReader_->getTrackId())) return 4;
  try {
    return static_cast<int32_t>(file_->GetTrack(trackId)->GetSampleSize(sampleId));
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t MovieDescription::sampleSizeInFile(int32_t trackId, uint32_t sampleId) {
  if (captionReader_ && trackId == static_cast<int32_t>(captionReader_->getTrackId())) return 4;
  try {
    uint32_t size = 0, toEnd = 0;
    const uint64_t offset = file_->GetTrack(trackId)->GetSampleFileOffset(sampleId, &size, &toEnd);
    const uint64_t fileSize = file_->GetSize();
    if (offset == 0 || offset > fileSize || size > fileSize - offset || size > INT32_MAX) return -1;
    return static_cast<int32_t>(size);
  } catch (const std::exception&) {
    return -1;
  }
}

bool MovieDescription::sampleLost(int32_t trackId, uint32_t sampleId) {
  if (captionReader_ && trackId == static_cast<int32_t>(captionReader_->getTrackId()))
    return sampleId <= INT32_MAX && captionReader_->lost(static_cast<int32_t>(sampleId));
  try {
    if (sampleId == 0 || sampleId > file_->GetTrack(static_cast<uint32_t>(trackId))->GetNumberOfSamples()) return false;
  } catch (const std::exception&) {
    return false;
  }
  return sampleSizeInFile(trackId, sampleId) < 0;
}

bool MovieDescription::pcmRun(int32_t trackId, uint32_t sampleId, uint32_t frameBytes, uint64_t most,
                              trv::SourcePiece* run) {
  try {
    const mp4::MP4Track* track = file_->GetTrack(static_cast<uint32_t>(trackId));
    if (!track->IsPcm() || track->GetBytesPerPcmFrame() != frameBytes) return false;
    uint32_t size = 0, toEnd = 0;
    const uint64_t at = track->GetSampleFileOffset(sampleId, &size, &toEnd);
    const uint64_t fileSize = file_->GetSize();
    const uint64_t bytes = std::min<uint64_t>(toEnd, most);
    if (at == 0 || at >= mp4::MP4Track::kSilentChunk || size != frameBytes || bytes == 0 || bytes % frameBytes != 0 ||
        at > fileSize || bytes > fileSize - at)
      return false;
    *run = {at, bytes};
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

uint64_t MovieDescription::sampleTime(int32_t trackId, uint32_t sampleId) {
  try {
    uint64_t start = 0;
    file_->GetTrack(trackId)->GetSampleTimes(sampleId, &start, nullptr);
    return start;
  } catch (const std::exception&) {
    return 0;
  }
}

uint32_t MovieDescription::sampleCount(int32_t trackId) {
  try {
    return file_->GetTrack(trackId)->GetNumberOfSamples();
  } catch (const std::exception&) {
    return 0;
  }
}

void MovieDescription::sampleSizeTotals(int32_t trackId, uint32_t last, double* sum, int64_t* largest) {
  *sum = 0;
  *largest = 0;
  try {
    mp4::MP4Track* track = file_->GetTrack(static_cast<uint32_t>(trackId));
    const uint32_t n = std::min(last, track->GetNumberOfSamples());
    if (n == 0) return;
    if (track->HasFixedSampleSize()) {
      *largest = track->GetSampleSize(1);
      *sum = static_cast<double>(*largest) * n;
      return;
    }
    for (uint32_t id = 1; id <= n; ++id) {
      const uint32_t size = track->GetSampleSize(id);
      *sum += size;
      *largest = std::max<int64_t>(*largest, size);
    }
  } catch (const std::exception&) {
  }
}

bool MovieDescription::isSyncSample(int32_t trackId, uint32_t index) {
  try {
    return file_->GetTrack(trackId)->IsSyncSample(index + 1);
  } catch (const std::exception&) {
    return false;
  }
}

uint32_t MovieDescription::seekPoint(int32_t, uint32_t) const { return 0; }

bool MovieDescription::hasSimpleVideoLayout() {
  const VideoRecord& v = videoTracks.front();
  if (v.noVideo || v.isXdcam || v.isH264) return true;
  try {
    return file_->GetTrack(v.trackId)->HasFixedSampleSize();
  } catch (const std::exception&) {
    return false;
  }
}

bool MovieDescription::hasPaddedVideoChunks() {
  if (!fileReader_.isOpen() || videoTracks.empty()) return false;
  const VideoRecord& v = videoTracks.front();
  if (v.noVideo) return true;
  try {
    return file_->GetTrack(v.trackId)->HasPaddedChunkStarts();
  } catch (const std::exception&) {
    return false;
  }
}

int32_t MovieDescription::minVideoSampleSpace() {
  if (videoTracks.empty() || videoTracks.front().noVideo) return 0;
  const uint32_t videoId = static_cast<uint32_t>(videoTracks.front().trackId);
  std::map<uint64_t, std::pair<uint32_t, uint32_t>> chunks;
  const uint32_t tracks = file_->GetTrackCount();
  for (uint32_t k = 0; k < tracks; ++k) {
    mp4::MP4Track* t = file_->GetTrackAt(k);
    for (uint32_t c = 1; c <= t->GetNumberOfChunks(); ++c) chunks[t->GetChunkOffset(c)] = {t->GetId(), c};
  }
  uint64_t best = UINT64_MAX;
  for (auto it = chunks.begin(); it != chunks.end(); ++it) {
    auto next = std::next(it);
    if (next == chunks.end()) break;
    if (it->second.first != videoId) continue;
    const uint32_t perChunk = file_->GetTrack(videoId)->GetSamplesPerChunk(it->second.second);
    if (perChunk == 0) continue;
    best = std::min<uint64_t>(best, (next->first - it->first) / perChunk);
  }
  return best == UINT64_MAX ? 0 : static_cast<int32_t>(best);
}

bool MovieDescription::readMovieMetadata(MetadataItems* items, std::string* handlerType) {
  try {
    // The QuickTime form in the movie box, else where ffmpeg writes the
    // movie's items: in its user data (ISO form).
    if (mp4::MP4Atom* moov = file_->FindAtom("moov.meta") ? file_->FindAtom("moov") : nullptr)
      return readMetadataItems(moov, items, handlerType);
    mp4::MP4Atom* udta = file_->FindAtom("moov.udta");
    return udta != nullptr && readMetadataItems(udta, items, handlerType);
  } catch (const std::exception&) {
    return false;
  }
}

bool MovieDescription::readTrackMetadata(int32_t trackId, MetadataItems* items, std::string* handlerType) {
  try {
    mp4::MP4Track* t = file_->GetTrack(trackId);
    return t != nullptr && readMetadataItems(t->GetTrakAtom(), items, handlerType);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace vorlan::mov
