#include "mov_file_info.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <cwctype>

#include "file_info_tables.h"
#include "saturate.h"
#include "timecode_frames.h"
#include "trv/filter.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "trv/glue/prores_header.h"
#include "trv/glue/sample.h"
#include "trv/glue/timecode.h"
#include "vorlan/bitstream/dnx_header.h"
#include "vorlan/bitstream/h264_picture_size.h"
#include "vorlan/bitstream/h264_sps.h"
#include "vorlan/bitstream/mpeg2_sequence.h"

namespace vorlan::mov {

namespace {

// A decoder made through the loader, released at the end of a probe.
struct Decoder {
  TRVFilter* filter = nullptr;
  ~Decoder() { trv::safeRelease(&filter); }
};

struct DataSampleSlot {
  TRVDataSample* data = nullptr;
  TRVSample* sample = nullptr;
  ~DataSampleSlot() {
    trv::safeRelease(&sample);
    trv::safeRelease(&data);
  }
};

bool endsWith(const std::wstring& text, const wchar_t* tail) {
  const size_t n = std::wcslen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The least n >= lowest with value(n) true, for a monotone predicate.
template <typename Predicate>
int64_t leastFrom(int64_t lowest, Predicate ok) {
  int64_t high = std::max<int64_t>(lowest, 1);
  while (!ok(high)) {
    if (high > (int64_t{1} << 31)) return high;
    high *= 2;
  }
  int64_t low = lowest;
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    if (ok(mid)) high = mid;
    else low = mid + 1;
  }
  return low;
}

}  // namespace

// The answers before open in which a movie differs from other files.
MOVFileInfo::MOVFileInfo() {
  v_.pixelAspectRatio = 0;
  v_.fieldDominance = 0;
  v_.gamma = FLT_MAX;
  v_.leftPadding = v_.rightPadding = v_.topPadding = v_.bottomPadding = kNoPadding;
}

MOVFileInfo::~MOVFileInfo() { releaseLoader(); }

void MOVFileInfo::releaseLoader() { trv::safeRelease(&loader_); }

bool MOVFileInfo::open(const wchar_t* path) {
  try {
    MovieDescription description;
    if (!analyse(description, path)) return false;
    releaseLoader();
    return true;
  } catch (...) {
    releaseLoader();
    return false;
  }
}

bool MOVFileInfo::analyse(MovieDescription& d, const wchar_t* path) {
  if (!d.analyse(path)) {
    releaseLoader();
    return false;
  }
  takeAudio(d);
  const VideoRecord& v = d.videoTracks.front();
  if (!v.noVideo) {
    takeVideo(d);
    if (!takeCodec(d)) return false;
  } else {
    v_.codec = kCodecNoVideo;
    v_.quality = -1;
    v_.colorSpace = -1;
    interlaceValue_ = 0;
    v_.fieldDominance = 0;
    takeAudioOnlyRate(d);
  }
  takeTimecode(d);
  std::wstring lower(path);
  for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  v_.wrapper = endsWith(lower, L".mp4") || endsWith(lower, L".m4v") ? kWrapperMp4 : kWrapperMov;
  layoutClass_ = d.hasPaddedVideoChunks() ? 2 : d.hasSimpleVideoLayout() ? 0 : 1;
  videoStreamId_ = v.trackId;
  if (d.captionKind != -2) {
    v_.captions = d.captionKind == 0 ? 2 : 1;
    readMetadata(d, d.captionTrackId, d.captionTrackId);
  }
  captionLanguage_ = d.captionLanguage;
  if (d.timecodeTrackId > 0) readMetadata(d, d.timecodeTrackId, d.timecodeTrackId);
  readMetadata(d, 0, 0);
  for (size_t i = 0; i < d.audioTracks.size(); ++i) {
    const AudioRecord& a = d.audioTracks[i];
    AudioTrackAnswers& t = tracks_[i];
    t.setLanguage(a.language);
    t.sampleEntry = a.sampleEntryType;
    t.streamId = a.trackId;
    t.channels = a.channels;
    t.samplesPerFrame = 1024;
  }
  takeUnsupportedTracks(d);
  probeAac(d);
  settleStartAndEssence(d);
  timecodeStreamId_ = d.timecodeTrackId;
  captionStreamId_ = d.captionTrackId;
  return true;
}

void MOVFileInfo::AudioTrackAnswers::setLanguage(int32_t l) {
  if (l < 1025 || l == 0x7FFF) {
    languageValue = l;
  } else {
    languageValue = 0x7FFF;
    languageText = {char(((l >> 10) & 31) | 0x60), char(((l >> 5) & 31) | 0x60), char((l & 31) | 0x60)};
  }
}

// Sound tracks the reader leaves out follow the delivered ones in the track
// table, so the delivered tracks keep the indexes the reader gives them. Each
// is listed with its sample entry, name and language and no channels: no
// channel is counted or labelled for it, so nothing downstream reads it.
void MOVFileInfo::takeUnsupportedTracks(MovieDescription& d) {
  for (const UnsupportedTrack& u : d.unsupportedTracks) {
    AudioTrackAnswers t;
    t.setLanguage(u.language);
    t.sampleEntry = u.sampleEntryType;
    t.streamId = u.trackId;
    t.channels = 0;
    t.name = u.name;
    tracks_.push_back(std::move(t));
  }
}

void MOVFileInfo::takeAudio(MovieDescription& d) {
  v_.vendor = d.vendor;
  v_.audioCodec = 2;
  bool allStereo = true, allMono = true, discrete = false;
  tracks_.assign(d.audioTracks.size(), AudioTrackAnswers{});
  for (size_t i = 0; i < d.audioTracks.size(); ++i) {
    const AudioRecord& a = d.audioTracks[i];
    v_.audioChannels += a.channels;
    for (int32_t c = 0; c < a.channels && c < 32; ++c) channelLabels_.push_back(a.channelLabels[c]);
    allStereo = allStereo && a.channels == 2;
    allMono = allMono && a.channels == 1;
    discrete = discrete || a.hasDiscreteLabels;
    tracks_[i].name = std::string(a.name, strnlen(a.name, sizeof a.name));
    readMetadata(d, a.trackId, a.trackId);
  }
  if (d.audioTracks.empty()) return;
  const AudioRecord& first = d.audioTracks.front();
  // PCM tracks are read at the widest of their widths.
  v_.bitsPerSample = first.bitsPerSample;
  if (!first.compressed)
    for (const AudioRecord& a : d.audioTracks) v_.bitsPerSample = std::max(v_.bitsPerSample, a.bitsPerSample);
  v_.sampleRate = first.sampleRate;
  v_.audioCodec = first.compressed ? 1 : 0;
  v_.endianness = first.bigEndian ? 1 : 0;
  if (d.audioTracks.size() == 1 && v_.audioChannels > 2) v_.audioType = 0x10002;
  else if (allStereo) v_.audioType = 0x10001;
  else if (allMono) v_.audioType = discrete ? 0x10000 : 42;
  else v_.audioType = 0x10003;
}

void MOVFileInfo::takeVideo(MovieDescription& d) {
  const VideoRecord& v = d.videoTracks.front();
  v_.width = v.width;
  v_.height = v.height;
  v_.timebase = v.roundedRate;
  tcTimebase_ = d.timecodeFramesPerSecond;
  v_.fourCC = static_cast<int32_t>(v.sampleEntryType);
  v_.essenceDuration = v.sampleCount;
  timecodeMultiple_ = mp4::TimecodeMultiple(v.roundedRate, d.timecodeFramesPerSecond);
  timecodeDivisor_ = mp4::TimecodeDivisor(v.roundedRate, d.timecodeFramesPerSecond);
  if (d.timecodeFramesPerSecond == 0) tcTimebase_ = v.roundedRate;
  v_.rateDenominator = 1000 + v.nonIntegerRate;
  v_.rateNumerator = v.roundedRate * 1000;
  interlaceValue_ = v.interlaceValue;
  v_.pixelAspectRatio = pixelAspectCode(v.aspectH, v.aspectV);
  v_.fieldDominance = v.fieldDetail;
  v_.gamma = v.gamma;
  v_.colorSpace = v.colourSpace;
  v_.colorPrimaries = colourPrimariesFromH273(v.colourPrimaries);
  v_.transfer = transferFromH273(v.transferCharacteristics);
  v_.matrix = matrixFromH273(v.matrixCoefficients);
  v_.leftPadding = v.padLeft;
  v_.rightPadding = v.padRight;
  v_.topPadding = v.padTop;
  v_.bottomPadding = v.padBottom;
  v_.colorRange = v.colourRange;
  masteringPreset_ = masteringPreset(v.hasMasteringDisplay != 0, v.mastering);
  if (v.hasMasteringDisplay) {
    maxLuminance_ = v.maxLuminance;
    minLuminance_ = v.minLuminance;
    std::copy(std::begin(v.mastering), std::end(v.mastering), mastering_);
  }
  contentLight_ = v.hasContentLight;
  if (v.hasContentLight) {
    maxCll_ = v.maxCll;
    maxFall_ = v.maxFall;
  }
  variableFrameDuration_ = v.variableFrameDuration;
  if (v.trackId != 0) readMetadata(d, v.trackId, v.trackId);
  if (v.hasAperture) {
    hasAperture_ = 1;
    const float values[6] = {v.cleanWidth, v.cleanHeight, v.productionWidth, v.productionHeight, v.encodedWidth,
                             v.encodedHeight};
    std::copy(values, values + 6, aperture_);
  }
}

void MOVFileInfo::takeAudioOnlyRate(MovieDescription& d) {
  float r = 0;
  if (d.timecodeTrackId >= 1) {
    tcTimebase_ = d.timecodeFramesPerSecond;
    r = d.timecodeRate;
  } else if (d.captionTrackId != 0) {
    r = d.captionRate;
  } else {
    v_.timebase = tcTimebase_ = 24;
    v_.rateNumerator = 24000;
    v_.rateDenominator = 1001;
    return;
  }
  const int32_t rounded = std::clamp(saturatingInt(r + 0.5f), 0, 1000000);
  const int32_t nonInteger = std::fabs(static_cast<float>(rounded) - r) > 0.02f ? 1 : 0;
  v_.timebase = rounded;
  if (d.timecodeTrackId < 1) tcTimebase_ = rounded;
  v_.rateNumerator = rounded * 1000;
  v_.rateDenominator = 1000 + nonInteger;
}

std::vector<uint8_t> MOVFileInfo::firstVideoSample(MovieDescription& d, const VideoRecord& v, uint32_t most) {
  // Sized only by a sample the file holds whole.
  const int32_t size = d.sampleSizeInFile(v.trackId, 1);
  std::vector<uint8_t> bytes(size > 0 ? std::min<size_t>(static_cast<size_t>(size), most) : 0);
  uint32_t got = static_cast<uint32_t>(bytes.size());
  if (bytes.empty() || !d.readSample(v.trackId, bytes.data(), &got, 1)) return {};
  bytes.resize(got);
  return bytes;
}

bool MOVFileInfo::takeCodec(MovieDescription& d) {
  const VideoRecord& v = d.videoTracks.front();
  const uint32_t e = v.sampleEntryType;
  if (v.isProRes) {
    v_.codec = kCodecProRes;
    static const struct {
      uint32_t entry;
      int32_t quality;
    } kQualities[] = {{fourCC("apco"), 0}, {fourCC("apcs"), 2}, {fourCC("apcn"), 1},
                      {fourCC("apch"), 3}, {fourCC("ap4h"), 4}, {fourCC("ap4x"), 5}};
    for (const auto& q : kQualities)
      if (q.entry == e) v_.quality = q.quality;
    // The frame header is all that is looked at.
    const auto frame = firstVideoSample(d, v, trv::kProResFrameHeaderBytes);
    if (frame.size() < trv::kProResFrameHeaderBytes) {
      v_.width = v_.height = 0;
    } else {
      bool interlaced = false;
      trv::parseProResFrameHeader(frame.data(), static_cast<uint32_t>(frame.size()), &v_.colorSpace, &interlaced,
                                  &v_.width, &v_.height);
      interlaceValue_ = interlaced ? 1 : 0;
    }
  } else if (v.isAvcIntra) {
    v_.codec = kCodecAvcIntra;
    v_.colorSpace = 2;
    v_.quality = 401;
    const auto frame = firstVideoSample(d, v);
    if (d.sampleSize(v.trackId, 1) < 300000) {
      v_.quality = 400;
      if (v_.width == 1920 || v_.width == 1280) v_.width = v_.width * 3 / 4;
    }
    interlaceValue_ = bitstream::h264SpsIsInterlaced(frame.data(), static_cast<uint32_t>(frame.size()));
  } else if (v.isH264) {
    v_.codec = kCodecH264;
    v_.colorSpace = v.avcProfile > 0 && bitstream::h264ProfileCodesBeyond8Bit420(uint32_t(v.avcProfile)) ? 2 : 0;
    v_.quality = 900;
    probeCodedVideo(d, v);
  } else if (v.isHevc) {
    v_.codec = kCodecHevc;
    v_.colorSpace = 0;
    v_.quality = 1100;
    probeCodedVideo(d, v);
  } else if (v.isDnxhd) {
    const auto frame = firstVideoSample(d, v);
    int32_t compressionId = 0, interlaced = 0;
    bitstream::parseDnxHeader(frame.data(), static_cast<uint32_t>(frame.size()), &v_.colorSpace, &interlaced,
                              &compressionId);
    if (frame.size() > 5) interlaceValue_ = (frame[5] >> 1) & 1;
    v_.codec = compressionId >= 1270 && compressionId <= 1274 ? kCodecDnxhr : kCodecDnxhd;
    v_.quality = dnxQuality(v_.codec, compressionId, v_.rateNumerator, v_.quality);
  } else if (v.isImx) {
    v_.codec = kCodecImx;
    v_.colorSpace = 0;
    if (e == fourCC("mx3n") || e == fourCC("mx3p")) v_.quality = 800;
    else if (e == fourCC("mx4n") || e == fourCC("mx4p")) v_.quality = 801;
    else v_.quality = 802;
  } else if (v.isXdcam) {
    v_.codec = kCodecXdcam;
    v_.colorSpace = 0;
    const auto frame = firstVideoSample(d, v);
    auto context = std::make_unique<bitstream::Mpeg2DecodeContext>();
    if (!bitstream::mpeg2InitDecoder(context.get(), frame.data(), static_cast<uint32_t>(frame.size()))) return false;
    interlaceValue_ = 1 - context->header.progressive_sequence;
    v_.quality = 500;
    if (context->header.chroma_format != 2) {
      if (context->header.horizontal_size == 1440) {
        v_.quality = 503;
        v_.width = 1440;
      } else {
        v_.quality = 502;
      }
    }
  } else if (v.isDv) {
    v_.codec = kCodecDv;
    v_.colorSpace = 0;
    interlaceValue_ = 1;
    const int64_t b = v.avgBitRate;
    if (b >= 28224000 && b <= 29376000) v_.quality = 1000;
    else if (b >= 56448000 && b <= 58752000) v_.quality = 1001;
    else if (b >= 112896000 && b <= 117504000) v_.quality = 1002;
  } else if (v.isUncompressed) {
    v_.codec = kCodecUncompressed;
    v_.colorSpace = e == fourCC("2vuy") ? 0 : e == fourCC("r210") ? 3 : 2;
    v_.quality = 300;
  }
  return true;
}

void MOVFileInfo::probeCodedVideo(MovieDescription& d, const VideoRecord& v) {
  if (loader_ == nullptr || v.config.empty()) return;
  ProbeInput input;
  input.codec = v_.codec;
  // An HEVC stream's layout is the one the decoder answers for its first
  // picture: the decoder is announced none, so that it answers the stream's.
  input.pixelFormat = v_.codec == kCodecHevc ? -1 : v_.colorSpace;
  input.config.assign(v.config.begin(),
                      v.config.begin() + std::min<size_t>(v.config.size(), trv::prop::kMaxCodecPrivateBytes));
  input.picture = firstVideoSample(d, v);
  // A progressive H.264 stream that starts with an IDR picture of the
  // record's parameter sets has the size they give, which is what the
  // decoder answers: it is taken from them, without loading the decoder
  // and the codec library behind it.
  if (v_.codec == kCodecH264) {
    const auto size = bitstream::h264ProgressivePictureSize(input.config.data(),
                                                            static_cast<uint32_t>(input.config.size()),
                                                            input.picture.data(),
                                                            static_cast<uint32_t>(input.picture.size()));
    if (size) {
      v_.width = size->width;
      v_.height = size->height;
      interlaceValue_ = 0;
      return;
    }
  }
  std::optional<ProbeAnswer> answer = rememberedProbe(input);
  if (!answer) {
    answer = decodeFirstPicture(input);
    if (!answer) return;
    rememberProbe(std::move(input), *answer);
  }
  if (answer->hasGeometry) {
    v_.width = answer->width;
    v_.height = answer->height;
    interlaceValue_ = answer->interlace;
  }
  if (v_.codec == kCodecHevc && answer->hasPixelFormat) v_.colorSpace = answer->pixelFormat;
}

std::optional<ProbeAnswer> MOVFileInfo::decodeFirstPicture(const ProbeInput& input) {
  Decoder decoder;
  loader_->createDecoder(&decoder.filter, input.codec, input.pixelFormat);
  if (decoder.filter == nullptr) return std::nullopt;
  trv::prop::CodecPrivateData config;
  config.length = static_cast<uint32_t>(input.config.size());
  std::memcpy(config.bytes, input.config.data(), input.config.size());
  TRVProperty record = trv::makeProperty(config);
  decoder.filter->setProperty(&record);
  if (input.picture.empty()) return std::nullopt;
  DataSampleSlot slot;
  const uint32_t size = static_cast<uint32_t>(input.picture.size()), stride = 1;
  if (trv::createDataSample(&slot.data, nullptr, &size, &stride, 1, nullptr, nullptr) != kStatusOk)
    return std::nullopt;
  std::memcpy(slot.data->getBuffer(0), input.picture.data(), input.picture.size());
  if (trv::createSample(&slot.sample, slot.data, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0) != kStatusOk)
    return std::nullopt;
  decoder.filter->process(slot.sample);
  decoder.filter->endOfStream(1, 0);
  ProbeAnswer answer;
  TRVProperty geometry = trv::makeProperty(kPropFrameGeometry);
  if (decoder.filter->getProperty(&geometry) == kStatusOk) {
    answer.hasGeometry = true;
    answer.width = geometry.read<int32_t>(4);
    answer.height = geometry.read<int32_t>(8);
    answer.interlace = geometry.read<int32_t>(12);
  }
  TRVProperty format = trv::makeProperty(kPropPixelFormat);
  if (input.codec == kCodecHevc && decoder.filter->getProperty(&format) == kStatusOk) {
    answer.hasPixelFormat = true;
    answer.pixelFormat = format.read<int32_t>(4);
  }
  return answer;
}

void MOVFileInfo::probeAac(MovieDescription& d) {
  if (loader_ == nullptr || d.audioTracks.empty() || !d.audioTracks.front().compressed) return;
  // Tracks that are all plain AAC-LC are answered from their configurations,
  // as the decoder would answer them, without loading it: the channels
  // and frame length they already hold, and the last track's rate.
  std::optional<int32_t> rate;
  for (size_t i = 0; i < d.audioTracks.size() && (i == 0 || rate); ++i) {
    const std::optional<PlainAacLc> plain = plainAacLc(d.audioTracks[i]);
    rate.reset();
    if (plain && tracks_[i].channels == plain->channels && tracks_[i].samplesPerFrame == 1024)
      rate = plain->sampleRate;
  }
  if (rate && d.audioTracks.size() <= 64) {
    v_.sampleRate = *rate;
    v_.audioChannels = 0;
    for (size_t i = 0; i < d.audioTracks.size(); ++i) v_.audioChannels += tracks_[i].channels;
    return;
  }
  Decoder decoder;
  loader_->createDecoder(&decoder.filter, kCodecAac, -1);
  if (decoder.filter == nullptr) return;
  // Two access units per track in a map of 128 entries: at most 64 tracks.
  const size_t tracks = std::min<size_t>(d.audioTracks.size(), 64);
  for (size_t i = 0; i < tracks; ++i) {
    const AudioRecord& a = d.audioTracks[i];
    trv::prop::AudioTrack info;
    info.index = static_cast<int32_t>(i);
    info.channels = a.channels;
    info.bitsPerSample = 16;
    info.sampleRate = a.sampleRate;
    info.compressed = 1;
    info.secondConfigLength = static_cast<uint32_t>(a.audioSpecificConfigLength);
    std::memcpy(info.secondConfig, a.audioSpecificConfig, static_cast<size_t>(a.audioSpecificConfigLength));
    TRVProperty record = trv::makeProperty(info);
    decoder.filter->setProperty(&record);
  }
  std::vector<uint32_t> sizes, strides;
  int32_t map[129] = {};
  for (size_t i = 0; i < tracks; ++i) {
    for (uint32_t s = 1; s <= 2; ++s) {
      const int32_t size = d.sampleSizeInFile(d.audioTracks[i].trackId, s);
      map[1 + sizes.size()] = static_cast<int32_t>(i);
      sizes.push_back(static_cast<uint32_t>(std::max(size, 0)));
      strides.push_back(1);
    }
  }
  map[0] = static_cast<int32_t>(sizes.size());
  DataSampleSlot slot;
  if (trv::createDataSample(&slot.data, nullptr, sizes.data(), strides.data(), static_cast<int32_t>(sizes.size()),
                            nullptr, nullptr) != kStatusOk)
    return;
  for (size_t b = 0; b < sizes.size(); ++b) {
    auto* buffer = static_cast<uint8_t*>(slot.data->getBuffer(static_cast<int32_t>(b)));
    if (buffer == nullptr || sizes[b] == 0) continue;
    std::memset(buffer, 0, sizes[b]);
    uint32_t got = sizes[b];
    d.readSample(d.audioTracks[b / 2].trackId, buffer, &got, static_cast<uint32_t>(b % 2 + 1));
  }
  slot.data->setMetadata(1, map, sizeof map);
  if (trv::createSample(&slot.sample, nullptr, slot.data, nullptr, nullptr, 0, 0, 0, 0, 0) != kStatusOk) return;
  decoder.filter->process(slot.sample);
  decoder.filter->endOfStream(1, 0);
  v_.audioChannels = 0;
  for (size_t i = 0; i < d.audioTracks.size(); ++i) {
    TRVProperty record = trv::makeProperty(kPropAudioTrack);
    record.write<int32_t>(4, static_cast<int32_t>(i));
    if (decoder.filter->getProperty(&record) == kStatusOk) {
      v_.sampleRate = record.read<int32_t>(24);
      tracks_[i].channels = record.read<int32_t>(8);
      tracks_[i].samplesPerFrame = record.read<int32_t>(172);
    }
    v_.audioChannels += tracks_[i].channels;
  }
}

void MOVFileInfo::takeTimecode(MovieDescription& d) {
  const uint32_t m = timecodeMultiple_;
  const int64_t F = d.firstTimecode;
  const int64_t o = d.timecodeSampleOffset;
  // The offset counts video frames already.
  v_.timecode = static_cast<int32_t>(static_cast<uint64_t>(F) * m / timecodeDivisor_ + static_cast<uint64_t>(o));
  const uint32_t n = static_cast<uint32_t>(o) + 1;
  uint32_t v = 0;
  if (static_cast<int32_t>(n) > 0 && readTimecodeValue(d, n, &v) && m != 1)
    v_.timecode = static_cast<int32_t>(v * m + timecodePhase(d, int64_t{n} - 1, m));
  v_.dropFlag = d.dropFrame != 0 ? 1 : 0;
  v_.duration = d.frameCount;
  v_.tapeId = std::string(d.reelName, strnlen(d.reelName, 128));
}

void MOVFileInfo::settleStartAndEssence(MovieDescription& d) {
  const VideoRecord& v = d.videoTracks.front();
  const int32_t R = v_.rateNumerator, D = v_.rateDenominator;
  auto samplesOf = [&](int64_t m) { return trv::audioSamplesBeforeFrame(static_cast<int32_t>(m), R, D); };
  uint32_t start = UINT32_MAX;
  bool any = false;
  auto collect = [&](uint32_t value) {
    start = std::min(start, value);
    any = true;
  };
  collect(static_cast<uint32_t>(v.firstSample));
  std::vector<int64_t> leadIns(d.audioTracks.size());
  for (size_t i = 0; i < d.audioTracks.size(); ++i) {
    const AudioRecord& a = d.audioTracks[i];
    leadIns[i] = a.compressed ? int64_t{a.firstSample} * tracks_[i].samplesPerFrame : a.firstSample;
    if (R <= 0) continue;
    const int64_t lead = leadIns[i];
    collect(static_cast<uint32_t>(leastFrom(0, [&](int64_t n) { return samplesOf(n + 1) > lead; })));
  }
  if (d.captionTrackId != 0) collect(static_cast<uint32_t>(d.captionFirstSample));
  if (d.timecodeTrackId > 0) collect(static_cast<uint32_t>(v_.timecode));
  v_.startOffset = any ? static_cast<int32_t>(start) : 0;

  uint32_t essence = UINT32_MAX;
  any = false;
  auto collectEssence = [&](uint32_t value) {
    essence = std::min(essence, value);
    any = true;
  };
  collectEssence(static_cast<uint32_t>(v.leadFrames + v.gapFrames + v.sampleCount - v.firstSample));
  // Captions never fail a frame: a frame past the caption track reads as
  // padding. So the track does not end the essence before the movie's
  // frames, as sound does not: a "c608" sample covers many frames (its
  // sample count is not a frame count), and a caption track may simply stop
  // at its last caption.
  if (d.captionTrackId != 0)
    collectEssence(static_cast<uint32_t>(std::max(d.captionSampleCount - d.captionFirstSample, std::max(v_.duration, 0))));
  for (size_t i = 0; i < d.audioTracks.size() && R > 0; ++i) {
    const AudioRecord& a = d.audioTracks[i];
    const int64_t total = a.compressed ? int64_t{a.sampleCount} * tracks_[i].samplesPerFrame : a.sampleCount;
    const int64_t lead = leadIns[i];
    collectEssence(static_cast<uint32_t>(
        leastFrom(std::max(v_.duration, 0), [&](int64_t m) { return samplesOf(m) + lead >= total; })));
  }
  v_.essenceDuration = static_cast<int32_t>(static_cast<uint32_t>(v_.startOffset) + (any ? essence : uint32_t(v_.duration)));
}

void MOVFileInfo::readMetadata(MovieDescription& d, int32_t streamId, int32_t trackId) {
  MetadataItems items;
  std::string handler;
  const bool found = streamId == 0 ? d.readMovieMetadata(&items, &handler) : d.readTrackMetadata(trackId, &items, &handler);
  if (found) metadata_[streamId] = std::move(items);
  if (!handler.empty()) handlerTypes_[streamId] = handler;
}

int32_t MOVFileInfo::isInterlaced() {
  if (v_.fieldDominance == -1) return interlaceValue_;
  return v_.fieldDominance != 0 ? 1 : 0;
}

int32_t MOVFileInfo::getStreamId(int32_t type, int32_t index) {
  switch (type) {
    case 1: return videoStreamId_;
    case 2: return index >= 0 && index < static_cast<int32_t>(tracks_.size()) ? tracks_[index].streamId : -1;
    case 3: return captionStreamId_ < 0 ? 0 : captionStreamId_;
    case 4: return timecodeStreamId_;
    default: return -1;
  }
}

int32_t MOVFileInfo::getStreamValue(int32_t type, int32_t index) {
  if (type == 3) return captionLanguage_;
  if (type == 2 && index >= 0 && index < static_cast<int32_t>(tracks_.size())) return tracks_[index].languageValue;
  return 0;
}

const char* MOVFileInfo::getStreamName(int32_t type, int32_t index) {
  if (type != 2 || index < 0 || index >= static_cast<int32_t>(tracks_.size())) return nullptr;
  return tracks_[index].languageText.empty() ? nullptr : tracks_[index].languageText.c_str();
}

const char* MOVFileInfo::getTrackName(int32_t i) {
  if (i < 0 || i >= static_cast<int32_t>(tracks_.size())) return nullptr;
  return tracks_[i].name.c_str();
}

int32_t MOVFileInfo::getTrackCodec(int32_t i) {
  if (i < 0 || i >= static_cast<int32_t>(tracks_.size())) return 0;
  return static_cast<int32_t>(tracks_[i].sampleEntry);
}

int32_t MOVFileInfo::getChannelType(int32_t i) {
  if (i < 0 || i >= static_cast<int32_t>(channelLabels_.size())) return -1;
  return channelLabels_[i];
}

int32_t MOVFileInfo::getChannelsInTrack(int32_t i) {
  if (i < 0 || i >= static_cast<int32_t>(tracks_.size())) return 0;
  return tracks_[i].channels;
}

const MetadataItems* MOVFileInfo::itemsOf(int32_t type, int32_t index) {
  int32_t stream = 0;
  if (type != 0) {
    stream = getStreamId(type, index);
    if (stream <= 0) return nullptr;
  }
  const auto it = metadata_.find(stream);
  return it == metadata_.end() ? nullptr : &it->second;
}

TRVStatus MOVFileInfo::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  try {
    switch (record->id()) {
      case kPropMetadataKeyInfo: {
        auto q = record->get<trv::prop::MetadataKeyInfo>();
        std::memset(q.fourCC, 0, sizeof q.fourCC);
        q.itemCount = 0;
        const MetadataItems* items = itemsOf(q.streamType, q.index);
        const int32_t stream = q.streamType == 0 ? 0 : getStreamId(q.streamType, q.index);
        const auto handler = handlerTypes_.find(stream);
        if (handler != handlerTypes_.end() && (q.streamType == 0 || stream > 0))
          std::memcpy(q.fourCC, handler->second.data(), std::min<size_t>(4, handler->second.size()));
        if (items != nullptr) q.itemCount = static_cast<int32_t>(items->size());
        record->put(q);
        return items == nullptr ? kStatusNoData : kStatusOk;
      }
      case kPropMetadataItem: {
        auto q = record->get<trv::prop::MetadataItem>();
        const MetadataItems* items = itemsOf(q.streamType, q.index);
        const uint32_t wanted = static_cast<uint32_t>(q.item);
        if (items == nullptr || wanted >= items->size()) return kStatusNoData;
        auto it = std::next(items->begin(), wanted);
        q.keyIndex = it->second.keyIndex;
        q.key = it->first.c_str();
        q.dataType = it->second.type;
        q.value = it->second.value.data();
        q.valueLength = static_cast<int32_t>(it->second.value.size());
        record->put(q);
        return kStatusOk;
      }
      case kPropApertureDimensions: {
        trv::prop::ApertureDimensions a;
        a.present = hasAperture_;
        std::copy(aperture_, aperture_ + 6, a.dimensions);
        record->put(a);
        return kStatusOk;
      }
      case kPropMasteringDisplay: {
        trv::prop::MasteringDisplay m;
        m.preset = masteringPreset_;
        for (int i = 0; i < 8; ++i) m.primaries[i] = static_cast<uint16_t>(mastering_[i]);
        m.maxLuminance = maxLuminance_;
        m.minLuminance = minLuminance_;
        record->put(m);
        return kStatusOk;
      }
      case kPropContentLightLevel: {
        trv::prop::ContentLightLevel c;
        c.present = contentLight_;
        c.maxCll = static_cast<uint16_t>(maxCll_);
        c.maxFall = static_cast<uint16_t>(maxFall_);
        record->put(c);
        return kStatusOk;
      }
      default: return kStatusUnsupportedProperty;
    }
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

TRVStatus MOVFileInfo::setProperty(TRVProperty* record) {
  if (record != nullptr && record->id() == kPropLibLoader)
    trv::holdReference(loader_, record->read<TRVLibLoader*>(4));
  return kStatusOk;
}

TRVStatus MOVFileInfo::getDPPInfo(TRVDPPInfo** out) {
  if (out != nullptr) *out = nullptr;
  return kStatusUnsupportedFile;
}

}  // namespace vorlan::mov
