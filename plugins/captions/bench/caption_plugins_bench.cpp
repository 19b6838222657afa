// The caption decoder and encoder plug-ins over a programme (29.97 frames
// per second, a caption every 2 s on CC1 and on CEA-708 services): the MCC
// reader and decoder against libavformat's mcc demuxer and libavcodec's
// cc_dec in the same process; the encode chain (MCC reader, encoder, MCC
// writer) against the same chain without the encoder and against the
// demuxer alone; the one-time build of the CEA-708 stream. An hour of
// programme every run: it takes seconds, and a shorter one is timed mostly
// in the opening and renaming of its files.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cc_decoder.h"
#include "cc_encoder.h"
#include "mcc_reader.h"
#include "mcc_writer.h"
#include "trv/glue/captions.h"
#include "trv/glue/file_info_base.h"
#include "trv/glue/sample.h"
#include "trv/property.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"
#include "vorlan/testsupport/bench_figure.h"

// Allocations counted while the encoder rewrites frames.
std::atomic<int64_t> gAllocations{0};
std::atomic<bool> gCounting{false};

void* operator new(size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;
namespace vt = vorlan::test;

constexpr int32_t kFramesPerCaption = 60;

int64_t residentKiB() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class Programme final : public trv::FileInfoBase {
 public:
  explicit Programme(int32_t frames) {
    v_.rateNumerator = 30000;
    v_.rateDenominator = 1001;
    v_.duration = frames;
    v_.timebase = 30;
    v_.aspectNumerator = 16;
    v_.aspectDenominator = 9;
  }
  const char* getName() override { return "programme"; }
  bool open(const wchar_t*) override { return true; }
};

// A programme's file info on the heap: filters keep a reference to it past
// the scope that made it.
struct ProgrammeInfo {
  Programme* info;
  explicit ProgrammeInfo(int32_t frames) : info(new Programme(frames)) {}
  ~ProgrammeInfo() { info->release(); }
  ProgrammeInfo(const ProgrammeInfo&) = delete;
  ProgrammeInfo& operator=(const ProgrammeInfo&) = delete;
};

// A two-row pop-on caption of a CEA-708 service.
class Caption final : public trv::RefCounted<TRVCCBlock> {
 public:
  Caption(int32_t start, int32_t service) : start_(start) {
    rows_[0] = L"CAPTION AT FRAME " + std::to_wstring(start);
    rows_[1] = L"ON SERVICE " + std::to_wstring(service);
    for (int r = 0; r < 2; ++r) {
      zeros_[r].assign(rows_[r].size(), 0);
      white_[r].assign(rows_[r].size(), 0xFFFFFFFF);
      black_[r].assign(rows_[r].size(), 0xFF000000);
    }
  }
  const char* getName() override { return "caption"; }
  int32_t getMode() override { return 0; }
  int32_t getWindow() override { return -1; }
  int32_t getStyle() override { return 6; }
  int32_t getColumn() override { return 2; }
  int32_t getRow() override { return 13; }
  int32_t getStartFrame() override { return start_; }
  int32_t getDuration() override { return kFramesPerCaption - 10; }
  int32_t getAnchor() override { return 0; }
  int32_t getRowCount() override { return 2; }
  int32_t getMaxRowLength() override { return static_cast<int32_t>(rows_[0].size()); }
  int32_t getRowLength(uint32_t i) override { return i < 2 ? static_cast<int32_t>(rows_[i].size()) : 0; }
  const wchar_t* getRowText(uint32_t i) override { return i < 2 ? rows_[i].c_str() : nullptr; }
  const void* getRowAttributes1(uint32_t i) override { return i < 2 ? zeros_[i].data() : nullptr; }
  const void* getRowAttributes2(uint32_t i) override { return i < 2 ? zeros_[i].data() : nullptr; }
  const void* getRowAttributes3(uint32_t i) override { return i < 2 ? white_[i].data() : nullptr; }
  const void* getRowAttributes4(uint32_t i) override { return i < 2 ? black_[i].data() : nullptr; }

 private:
  int32_t start_;
  std::wstring rows_[2];
  std::vector<uint32_t> zeros_[2], white_[2], black_[2];
};

// A caption every 2 s from frame 30 to the end of the programme, as a
// source holding a caption file already read holds them: made once, each
// handed out again with a reference of its own.
class Captions final : public trv::RefCounted<TRVCaptionBlockSource> {
 public:
  Captions(int32_t frames, int32_t service) {
    const int32_t count = (frames - 90) / kFramesPerCaption;
    for (int32_t i = 0; i < count; ++i) blocks_.push_back(new Caption(30 + i * kFramesPerCaption, service));
  }
  const char* getName() override { return "captions"; }
  int32_t reserved3() override { return 0; }
  int32_t getBlockCount() override { return static_cast<int32_t>(blocks_.size()); }
  TRVStatus getBlock(TRVCCBlock** out, uint32_t index) override {
    if (out == nullptr) return kStatusWrongPointer;
    if (index >= blocks_.size()) return kStatusOutOfRange;
    blocks_[index]->addRef();
    *out = blocks_[index];
    return kStatusOk;
  }

 private:
  ~Captions() override {
    for (Caption* b : blocks_) b->release();
  }
  std::vector<Caption*> blocks_;
};


void sendInput(TRVFilter* encoder, int32_t service, TRVCaptionBlockSource* source) {
  TRVProperty record = trv::makeProperty(kPropCaptionInput);
  record.write<int32_t>(4, 1);
  record.write<int32_t>(8, service);
  record.write<void*>(12, source);
  encoder->setProperty(&record);
}

void sendFileInfo(TRVFilter* filter, TRVFileInfo* info) {
  TRVProperty record = trv::makeProperty(kPropFileInfo);
  record.write<void*>(4, info);
  filter->setProperty(&record);
}

// The CC1 pair of frame f: a pop-on caption loaded and shown every 2 s.
uint16_t cc1Pair(int32_t f) {
  static const uint16_t caption[] = {0x9420, 0x9420, 0x9470, 0x9470, 0xC845, 0x4C4C, 0x4F80, 0x942F, 0x942F};
  const int32_t at = f % kFramesPerCaption;
  return at < static_cast<int32_t>(std::size(caption)) ? caption[at] : 0x8080;
}

// The programme's frames (CC1 pairs) through encoder (when given) into an
// MCC file.
void writeProgramme(const fs::path& file, int32_t frames, TRVFilter* encoder) {
  auto* writer = new vorlan::mccwriter::MccWriter();
  writer->setPath(file.wstring().c_str());
  ProgrammeInfo info(frames);
  TRVFilter* head = writer;
  if (encoder != nullptr) {
    encoder->append(writer);
    head = encoder;
  }
  sendFileInfo(head, info.info);
  for (int32_t f = 0; f < frames; ++f) {
    const uint16_t pair = cc1Pair(f);
    const uint8_t pairs[4] = {static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair), 0x80, 0x80};
    TRVDataSample* data = nullptr;
    trv::createCaptionCDPSample(&data, nullptr, pairs, 4, static_cast<uint16_t>(f));
    TRVSample* s = nullptr;
    trv::createSample(&s, nullptr, nullptr, data, nullptr, 0, 0, 1001, f, f);
    data->release();
    if (head->process(s) != kStatusOk) std::abort();
    s->release();
  }
  if (head->endOfStream(1, 0) != kStatusOk) std::abort();
  writer->release();
}

struct Counter final : TRVCCBlockConsumer, TRVCCTextConsumer {
  int64_t blocks = 0, texts = 0;
  void onBlock(TRVCCBlock*) override { ++blocks; }
  void text(const wchar_t*, int32_t) override { ++texts; }
};

void attach(TRVFilter* decoder, int32_t id, int32_t kind, int32_t index, void* object) {
  TRVProperty record = trv::makeProperty(id);
  record.write<int32_t>(4, kind);
  record.write<int32_t>(8, index);
  record.write<void*>(12, object);
  decoder->setProperty(&record);
}

// Every frame of the file read and decoded; blocks to consumers on all
// channels and services, and with xml the caption XML too.
int64_t decodeOurs(const fs::path& file, int32_t frames, bool xml, int64_t* growth) {
  auto* reader = new vorlan::mccreader::MccReader();
  if (reader->open(file.wstring().c_str()) != kStatusOk) std::abort();
  TRVProperty rate = trv::makeProperty(trv::prop::FrameRate{.numerator = 30000, .denominator = 1001});
  reader->setProperty(&rate);
  auto* decoder = new vorlan::ccdecoder::TRVCCDecoder();
  Counter counter;
  for (int32_t kind = 0; kind < 2; ++kind) {
    for (int32_t i = 0; i < (kind == 0 ? 4 : 8); ++i) {
      attach(decoder, kPropCaptionBlockConsumer, kind, i, static_cast<TRVCCBlockConsumer*>(&counter));
      if (xml) attach(decoder, kPropCaptionXmlConsumer, kind, i, static_cast<TRVCCTextConsumer*>(&counter));
    }
  }
  const int64_t before = residentKiB();
  for (int32_t f = 0; f < frames; ++f) {
    TRVSample* s = nullptr;
    reader->read(f, &s, 4);
    decoder->process(s);
    s->release();
  }
  decoder->endOfStream(1, 0);
  *growth = residentKiB() - before;
  decoder->release();
  reader->release();
  return counter.blocks;
}

// libavformat's mcc demuxer with libavcodec's cc_dec on every packet.
int64_t decodePeer(const fs::path& file) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) std::abort();
  avformat_find_stream_info(context, nullptr);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_EIA_608);
  AVCodecContext* cc = avcodec_alloc_context3(codec);
  cc->pkt_timebase = context->streams[0]->time_base;
  if (avcodec_open2(cc, codec, nullptr) < 0) std::abort();
  AVPacket* packet = av_packet_alloc();
  int64_t subtitles = 0;
  while (av_read_frame(context, packet) >= 0) {
    AVSubtitle subtitle{};
    int got = 0;
    if (avcodec_decode_subtitle2(cc, &subtitle, &got, packet) >= 0 && got != 0) {
      ++subtitles;
      avsubtitle_free(&subtitle);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avcodec_free_context(&cc);
  avformat_close_input(&context);
  return subtitles;
}

int64_t demuxAll(const fs::path& file) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) std::abort();
  AVPacket* packet = av_packet_alloc();
  int64_t packets = 0;
  while (av_read_frame(context, packet) >= 0) {
    ++packets;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  return packets;
}

// MCC reader into writer, through the encoder when given.
void rewriteChain(const fs::path& in, const fs::path& out, int32_t frames, TRVFilter* encoder) {
  auto* reader = new vorlan::mccreader::MccReader();
  if (reader->open(in.wstring().c_str()) != kStatusOk) std::abort();
  TRVProperty rate = trv::makeProperty(trv::prop::FrameRate{.numerator = 30000, .denominator = 1001});
  reader->setProperty(&rate);
  auto* writer = new vorlan::mccwriter::MccWriter();
  writer->setPath(out.wstring().c_str());
  TRVFilter* head = writer;
  if (encoder != nullptr) {
    encoder->append(writer);
    head = encoder;
  }
  ProgrammeInfo info(frames);
  sendFileInfo(head, info.info);
  for (int32_t f = 0; f < frames; ++f) {
    TRVSample* s = nullptr;
    reader->read(f, &s, 4);
    if (head->process(s) != kStatusOk) std::abort();
    s->release();
  }
  if (head->endOfStream(1, 0) != kStatusOk) std::abort();
  writer->release();
  reader->release();
}

// An encoder of services 1 and 2, each from its source.
TRVFilter* captionEncoder(const std::vector<Captions*>& sources) {
  auto* encoder = new vorlan::ccencoder::TRVCCEncoder();
  for (size_t i = 0; i < sources.size(); ++i) sendInput(encoder, static_cast<int32_t>(i) + 1, sources[i]);
  return encoder;
}

}  // namespace

int main() {
  av_log_set_level(AV_LOG_QUIET);
  const int32_t seconds = 3600;
  const int32_t frames = seconds * 30000 / 1001;
  const std::string span = "1 h";
  const fs::path dir = fs::temp_directory_path() / ("caption-codec-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path source = dir / "cc1.mcc", programme = dir / "programme.mcc";
  const std::vector<Captions*> sources = {new Captions(frames, 1), new Captions(frames, 2)};
  writeProgramme(source, frames, nullptr);
  TRVFilter* made = captionEncoder(sources);
  writeProgramme(programme, frames, made);
  made->release();
  const int rounds = 3;
  // The chains are short (tens of milliseconds an hour) and a turn now and
  // then is slowed by the machine: each at its best of many turns.
  const int kChainTurns = 11;

  int64_t growth = 0, blocks = 0, subtitles = 0;
  double ours = vt::bestSeconds(rounds, [&] { blocks = decodeOurs(programme, frames, false, &growth); });
  double peer = vt::bestSeconds(rounds, [&] { subtitles = decodePeer(programme); });
  if (blocks == 0 || subtitles == 0) std::abort();
  vt::printFigure("MCC read and caption decode, " + span + ", block consumers on every channel and service",
                  frames / ours, frames / peer, "frames/s", "libavformat mcc demuxer + libavcodec cc_dec",
                  ours > 0 ? peer / ours : 0, ">= 2");
  vt::printFigure("caption decoder memory growth over the frames", static_cast<double>(growth), 0, "KiB",
                  "none kept", 0, "flat");
  ours = vt::bestSeconds(rounds, [&] { decodeOurs(programme, frames, true, &growth); });
  vt::printFigure("MCC read and caption decode, " + span + ", every block and XML consumer", frames / ours,
                  frames / peer, "frames/s", "libavformat mcc demuxer + libavcodec cc_dec",
                  ours > 0 ? peer / ours : 0, ">= 1");

  // The two chains take turns, so that a busy machine slows both alike.
  const auto [plain, encoded] = vt::bestInTurns(
      kChainTurns, [&] { rewriteChain(source, dir / "plain.mcc", frames, nullptr); },
      [&] {
        TRVFilter* encoder = captionEncoder(sources);
        rewriteChain(source, dir / "encoded.mcc", frames, encoder);
        encoder->release();
      });
  ours = encoded;
  vt::printFigure("MCC read, caption encode (services 1 and 2), MCC write, " + span, ours, plain, "s",
                  "the same chain without the encoder", plain > 0 ? ours / plain : 0, "<= 1.25");
  peer = vt::bestSeconds(rounds, [&] { demuxAll(source); });
  vt::printFigure("MCC read, caption encode, MCC write, " + span, ours, peer, "s", "libavformat mcc demuxer alone",
                  peer > 0 ? ours / peer : 0, "<= 1.0");

  // The build: the first frame's rewrite of a fresh encoder, and the heap
  // it keeps.
  double build = 0;
  int64_t buildGrowth = 0;
  for (int r = 0; r < rounds; ++r) {
    TRVFilter* encoder = captionEncoder(sources);
    ProgrammeInfo info(frames);
    sendFileInfo(encoder, info.info);
    TRVDataSample* data = nullptr;
    const uint8_t pairs[4] = {0x80, 0x80, 0x80, 0x80};
    trv::createCaptionCDPSample(&data, nullptr, pairs, 4, 0);
    TRVSample* s = nullptr;
    trv::createSample(&s, nullptr, nullptr, data, nullptr, 0, 0, 1001, 0, 0);
    data->release();
    const size_t before = mallinfo2().uordblks;
    const auto start = std::chrono::steady_clock::now();
    if (encoder->process(s) != kStatusOk) std::abort();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto grown = static_cast<int64_t>((mallinfo2().uordblks - before) / 1024);
    if (r == 0 || seconds < build) build = seconds;
    buildGrowth = std::max(buildGrowth, grown);
    s->release();
    encoder->release();
  }
  vt::printFigure("CEA-708 stream build of " + span + " (2 services)", build, 1.0, "s", "the goal", build, "<= 1 s");
  vt::printFigure("CEA-708 stream build: heap kept for the frames", static_cast<double>(buildGrowth) / 1024, 100, "MB", "the goal",
                  static_cast<double>(buildGrowth) / 1024 / 100, "<= 100 MB");

  // Allocations of the rewrite once the stream is built: the frames' samples
  // made beforehand, the encoder the last filter.
  {
    TRVFilter* encoder = captionEncoder(sources);
    ProgrammeInfo info(frames);
    sendFileInfo(encoder, info.info);
    std::vector<TRVSample*> samples;
    for (int32_t f = 0; f < frames; ++f) {
      const uint16_t pair = cc1Pair(f);
      const uint8_t pairs[4] = {static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair), 0x80, 0x80};
      TRVDataSample* data = nullptr;
      trv::createCaptionCDPSample(&data, nullptr, pairs, 4, static_cast<uint16_t>(f));
      TRVSample* s = nullptr;
      trv::createSample(&s, nullptr, nullptr, data, nullptr, 0, 0, 1001, f, f);
      data->release();
      samples.push_back(s);
    }
    encoder->process(samples[0]);
    gCounting = true;
    for (size_t f = 1; f < samples.size(); ++f) encoder->process(samples[f]);
    gCounting = false;
    const double perFrame = static_cast<double>(gAllocations.load()) / static_cast<double>(samples.size() - 1);
    vt::printFigure("allocations per frame in the caption packet rewrite, " + span, perFrame, 0, "allocations",
                    "none", perFrame, "0");
    for (TRVSample* s : samples) s->release();
    encoder->release();
  }

  for (Captions* c : sources) c->release();
  fs::remove_all(dir);
  return 0;
}
