/*
 * Drives an Op1aWriter through one whole job and returns the status of each call. The job's
 * settings go in first as properties, then one sample per frame, then the end of the stream.
 * Picture bytes can be loaded from a folder, and MPEG-2 frames can be given reordering and key
 * frame details, which travel with the samples as metadata. Sound is one PCM buffer, cut frame by
 * frame at a running offset. Picture and sound can also be left in files on disk, in which case
 * the samples hold zeros and metadata says where the real bytes are.
 */
#include "writer_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "op1a_writer.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/sample.h"
#include "trv/glue/source_range.h"
#include "trv/glue/timecode.h"
#include "trv/property_payloads.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::op1a::test {
namespace {

// The caller owns the returned sample and has to release it. The bytes are copied, so a temporary
// buffer may be passed. At least one byte is requested even for empty input, and setSizes then
// records the true size, which may be 0.
TRVDataSample* dataSample(const uint8_t* bytes, size_t size) {
  TRVDataSample* d = nullptr;
  const uint32_t sizes[1] = {static_cast<uint32_t>(std::max<size_t>(size, 1))};
  const uint32_t strides[1] = {0};
  trv::createDataSample(&d, nullptr, sizes, strides, 1, nullptr, nullptr);
  std::memcpy(d->getBuffer(0), bytes, size);
  const int32_t used[1] = {static_cast<int32_t>(size)};
  d->setSizes(used, 1);
  return d;
}

template <typename P>
TRVProperty record(const P& payload) {
  TRVProperty r;
  r.put(payload);
  return r;
}

// The frames' bytes one after the other in `path`; the range of each.
std::vector<trv::SourceRange> writeRangesFile(const std::vector<CodedFrame>& frames, const std::filesystem::path& path) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::vector<trv::SourceRange> ranges;
  // Running offset of the next frame. Frames of 100 and 50 bytes get the ranges 0 to 100 and 100
  // to 150.
  uint64_t at = 0;
  for (const CodedFrame& f : frames) {
    if (out != nullptr) std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
    trv::SourceRange r;
    r.offset = at;
    r.length = f.bytes.size();
    ranges.push_back(r);
    at += f.bytes.size();
  }
  // Closing comes before the file is described, since buffered bytes still to be written would
  // change its size and modification time.
  if (out != nullptr) std::fclose(out);
  trv::SourceRange identity;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  trv::describeOpenFile(descriptor, &identity);
  if (descriptor >= 0) ::close(descriptor);
  // All ranges lie in one file, so they share the identity taken once above. The path is made
  // absolute so that it does not depend on the working directory of whoever opens it.
  for (trv::SourceRange& r : ranges) {
    r.device = identity.device;
    r.inode = identity.inode;
    r.fileSize = identity.fileSize;
    r.modifiedNanoseconds = identity.modifiedNanoseconds;
    r.path = std::filesystem::absolute(path).string();
  }
  return ranges;
}

}  // namespace

std::vector<CodedFrame> framesFromFolder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  // Directory order is unspecified, so the sorted names decide the frame order. Numbers in names
  // need leading zeros, as "10" sorts before "9".
  std::sort(files.begin(), files.end());
  std::vector<CodedFrame> frames;
  for (const auto& f : files) {
    std::FILE* in = std::fopen(f.c_str(), "rb");
    CodedFrame frame;
    frame.bytes.resize(std::filesystem::file_size(f));
    if (in != nullptr) {
      frame.bytes.resize(std::fread(frame.bytes.data(), 1, frame.bytes.size(), in));
      std::fclose(in);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Gives the same bytes on every run, so output can be compared with a fresh copy. Samples are
// interleaved by channel, low byte first. The first sample's value is 0x9E3779B1, stored as B1 79
// 37 at 24 bits and as B1 79 at 16.
std::vector<uint8_t> testPcm(size_t samples, int32_t channels, int32_t bits) {
  const size_t bytes = static_cast<size_t>(bits / 8);
  std::vector<uint8_t> out(samples * static_cast<size_t>(channels) * bytes);
  for (size_t i = 0; i < samples; ++i)
    for (int32_t ch = 0; ch < channels; ++ch) {
      const uint32_t v = static_cast<uint32_t>((i * 977 + static_cast<size_t>(ch) * 40503 + 1) * 2654435761u);
      for (size_t b = 0; b < bytes; ++b) out[(i * static_cast<size_t>(channels) + static_cast<size_t>(ch)) * bytes + b] = static_cast<uint8_t>(v >> (8 * b));
    }
  return out;
}

WriterResult runWriter(const WriterJob& job, const std::filesystem::path& target) {
  namespace p = trv::prop;
  TRVFilter* writer = nullptr;
  const std::wstring path = fromUtf8(target.string());  // whatever the process's locale
  trv::createOpenedObject<Op1aWriter>(&writer, path.c_str(), [](Op1aWriter& w, const wchar_t* t) {
    w.setTarget(t);
    return true;
  });
  std::vector<TRVProperty> records;
  records.push_back(record(p::WriterKind{kPropWriterKind, job.writerKind}));
  records.push_back(record(p::VideoCodec{kPropVideoCodec, job.codec}));
  records.push_back(record(p::CodecQuality{kPropCodecQuality, job.quality, job.codec, job.constantBitRate}));
  records.push_back(record(p::FrameGeometry{kPropFrameGeometry, job.width, job.height, job.interlaced}));
  records.push_back(record(p::PixelFormat{kPropPixelFormat, job.pixelFormat}));
  records.push_back(record(p::FrameRate{kPropFrameRate, job.rateNumerator, job.rateDenominator}));
  // Rounds to the nearest whole rate: 30000/1001 gives 30500 / 1001 = 30, where plain division
  // would give 29.
  const int32_t rate = (job.rateNumerator + job.rateDenominator / 2) / job.rateDenominator;
  records.push_back(record(p::Timecode{kPropTimecode, rate, rate, job.startTimecode, 0}));
  records.push_back(record(p::FrameCount{kPropFrameCount, job.frameCount}));
  if (!job.captions.empty()) records.push_back(record(p::DataTrack{kPropDataTrack, 1}));
  for (size_t i = 0; i < job.audio.size(); ++i) {
    p::AudioTrack a;
    a.index = static_cast<int32_t>(i);
    a.channels = job.audio[i].channels;
    a.bitsPerSample = job.audio[i].bits;
    a.sampleRate = 48000;
    a.trackKind = job.audio[i].wrapping;
    // The map is filled for at most 32 channels; entries without a label keep their default.
    for (size_t c = 0; c < job.audio[i].labels.size() && c < 32; ++c) a.map[c] = job.audio[i].labels[c];
    records.push_back(record(a));
    if (!job.audio[i].language.empty())
      records.push_back(record(p::AudioLanguage{kPropAudioLanguage, static_cast<int32_t>(i), job.audio[i].language.c_str(), 0}));
  }
  // The job's extra records come last, so they are set after the ones built from its fields.
  records.insert(records.end(), job.extra.begin(), job.extra.end());
  for (TRVProperty& r : records) writer->setProperty(&r);

  WriterResult result;
  int32_t frameBytes = 0;
  // Bytes of one sample time over all tracks together. Four channels of 24 bits and two of 16 make
  // 12 + 4 = 16.
  for (const auto& a : job.audio) frameBytes += a.channels * a.bits / 8;
  size_t audioAt = 0;
  const size_t total = std::max(job.totalFrames, job.frames.size());
  const std::vector<trv::SourceRange> ranges =
      job.rangesFile.empty() ? std::vector<trv::SourceRange>{} : writeRangesFile(job.frames, job.rangesFile);
  trv::SourceRange soundFile;
  // The whole PCM buffer is written as a single range starting at offset 0, so audioAt is valid as
  // an offset both in the buffer and within that range.
  if (!job.soundPiecesFile.empty()) soundFile = writeRangesFile({CodedFrame{job.pcm, {}}}, job.soundPiecesFile).front();
  for (size_t n = 0; n < total; ++n) {
    // Pictures repeat from the start when totalFrames is larger than the list, which must then
    // hold at least one frame. Sound and captions do not repeat.
    const CodedFrame& frame = job.frames[n % job.frames.size()];
    TRVDataSample* video = nullptr;
    if (ranges.empty()) {
      video = dataSample(frame.bytes.data(), frame.bytes.size());
    } else {
      // The sample has the right size but holds zeros, so the real picture can reach the output
      // only through the range.
      video = dataSample(std::vector<uint8_t>(frame.bytes.size(), 0).data(), frame.bytes.size());
      const std::vector<uint8_t> range = trv::sourceRangeRecord(ranges[n % ranges.size()]);
      video->setMetadata(trv::kMetaSourceRange, range.data(), static_cast<uint32_t>(range.size()));
    }
    if (frame.info) video->setMetadata(kMetaCodedFrame, &*frame.info, sizeof(trv::CodedFrameInfo));
    TRVDataSample* audio = nullptr;
    if (!job.audio.empty()) {
      const size_t samples = static_cast<size_t>(trv::audioSamplesPerFrame(static_cast<int32_t>(n), job.rateNumerator, job.rateDenominator));
      // The inner min keeps the unsigned subtraction from wrapping. With less sound left than a
      // frame needs, the rest is sent, and after that empty audio samples.
      const size_t bytes = std::min(samples * static_cast<size_t>(frameBytes), job.pcm.size() - std::min(job.pcm.size(), audioAt));
      if (job.soundPiecesFile.empty()) {
        audio = dataSample(job.pcm.data() + audioAt, bytes);
      } else {
        audio = dataSample(std::vector<uint8_t>(bytes, 0).data(), bytes);
        // Half is rounded down to a whole sample time so that no sample is split between the two
        // pieces. With 9606 bytes and 6 per sample time, the pieces are 4800 and 4806.
        const uint64_t half = bytes / 2 / frameBytes * frameBytes;
        const std::vector<uint8_t> pieces =
            trv::sourcePiecesRecord(soundFile, {{audioAt, half}, {audioAt + half, bytes - half}});
        audio->setMetadata(trv::kMetaSourcePieces, pieces.data(), static_cast<uint32_t>(pieces.size()));
      }
      audioAt += bytes;
    }
    TRVDataSample* data = nullptr;
    // Frames past the end of the caption list get no data sample at all.
    if (n < job.captions.size()) data = dataSample(job.captions[n].data(), job.captions[n].size());
    TRVSample* sample = nullptr;
    trv::createSample(&sample, video, audio, data, nullptr, 0, 0, job.rateDenominator, static_cast<int32_t>(n),
                      job.startTimecode + static_cast<int32_t>(n));
    result.processStatus.push_back(writer->process(sample));
    if (job.afterFrame) job.afterFrame(n);
    sample->release();
    video->release();
    if (audio != nullptr) audio->release();
    if (data != nullptr) data->release();
  }
  // Times the end of the stream alone; the process calls and the release are left out.
  const auto start = std::chrono::steady_clock::now();
  result.endStatus = writer->endOfStream(0, job.endStatus);
  result.endSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  writer->release();
  return result;
}

}  // namespace vorlan::op1a::test

namespace vorlan::op1a::test {
namespace {

struct Mpeg2Picture {
  int temporalReference = 0, type = 0;
  bool gop = false, closedGop = false;
};

// Walks the start codes up to the first picture header and notes a GOP header met on the way. The
// type is 1 for I, 2 for P and 3 for B, and stays 0 if no picture header is found. The loop bound
// covers reads up to b[i + 5]; the GOP flag at b[i + 7] needs its own check.
Mpeg2Picture parsePicture(const std::vector<uint8_t>& b) {
  Mpeg2Picture p;
  for (size_t i = 0; i + 6 < b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    if (b[i + 3] == 0xB8 && i + 7 < b.size()) {
      p.gop = true;
      p.closedGop = (b[i + 7] & 0x40) != 0;
    } else if (b[i + 3] == 0x00) {
      // The temporal reference has ten bits, eight here and two at the top of the next byte. Bytes
      // 0x01 0x58 give 4 + 1 = 5 and type 3, a B picture.
      p.temporalReference = b[i + 4] << 2 | b[i + 5] >> 6;
      p.type = (b[i + 5] >> 3) & 7;
      break;
    }
  }
  return p;
}

}  // namespace

// Expects the frames in stored order, because positions in the list are used as stored positions.
// Two passes are needed: the display positions of all pictures must be known before the second
// pass can look up which one is shown at a given place.
void describeMpeg2Frames(std::vector<CodedFrame>& frames) {
  std::vector<Mpeg2Picture> pictures;
  for (const auto& f : frames) pictures.push_back(parsePicture(f.bytes));
  // Display position of each stored picture: its GOP's first stored
  // position plus its temporal reference.
  std::vector<int> display(pictures.size());
  int gopStart = 0, lastI = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (pictures[i].type == 1 && (pictures[i].gop || i == 0)) gopStart = static_cast<int>(i);
    display[i] = gopStart + pictures[i].temporalReference;
  }
  int previousI = 0, gopTemporalReference = 0;
  bool openGop = false;
  for (size_t i = 0; i < pictures.size(); ++i) {
    trv::CodedFrameInfo info;
    const Mpeg2Picture& p = pictures[i];
    if (p.type == 1) {
      previousI = lastI;
      lastI = static_cast<int>(i);
      openGop = !(p.closedGop || i == 0);
      gopTemporalReference = p.temporalReference;
    }
    // The leading B pictures of an open GOP depend on the GOP before it.
    const int keyFrame = p.type == 3 && openGop && p.temporalReference < gopTemporalReference ? previousI : lastI;
    info.keyFrame = p.type == 1;
    info.pictureKind = p.type == 1 ? (p.closedGop || i == 0 ? 2 : 3) : p.type == 2 ? 4 : 5;
    info.pictureClass = p.type == 2 ? 1 : p.type == 3 ? 3 : 0;
    // Falls back to the picture's own position, and so to an offset of 0, when no picture is shown
    // at this place.
    int stored = static_cast<int>(i);
    for (size_t j = 0; j < pictures.size(); ++j)
      if (display[j] == static_cast<int>(i)) stored = static_cast<int>(j);
    // The offset leads from display place i to where that picture is stored. For I B B stored with
    // temporal references 2, 0, 1 the offsets are 1, 1 and -2.
    info.value16 = stored - static_cast<int>(i);
    info.value20 = keyFrame - static_cast<int>(i);
    frames[i].info = info;
  }
}

}  // namespace vorlan::op1a::test
