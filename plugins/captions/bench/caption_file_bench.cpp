// SCC and MCC files of a programme (29.97 frames per second, a pop-on
// caption every 2 s): our readers and writers against libavformat's scc and
// mcc demuxers and scc muxer in the same process. An hour of
// programme every run: it takes seconds, and a shorter one is timed mostly
// in the opening and renaming of its files.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "mcc_reader.h"
#include "mcc_writer.h"
#include "scc_reader.h"
#include "scc_writer.h"
#include "trv/glue/captions.h"
#include "trv/glue/cdp_sample_pool.h"
#include "trv/glue/sample.h"
#include "trv/property_payloads.h"
#include "vorlan/testsupport/bench_figure.h"

namespace {

namespace fs = std::filesystem;
namespace vt = vorlan::test;

// Two seconds at the nominal 30 frames a second; at 30000/1001 it lasts 2.002 s.
constexpr int32_t kFramesPerCaption = 60;

std::string sccText(int32_t frames) {
  std::ostringstream text;
  text << "Scenarist_SCC V1.0\r\n";
  char timecode[32];
  // Only whole caption periods are written: 150 frames give captions at 0 and 60, and none at 120,
  // since 180 is past the end.
  for (int32_t f = 0; f + kFramesPerCaption <= frames; f += kFramesPerCaption) {
    const int32_t s = f / 30;
    // Time codes count 30 frames to the second without drops: frame 1860 is second 62, written
    // 00:01:02:00.
    std::snprintf(timecode, sizeof(timecode), "%02d:%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60, f % 30);
    text << "\r\n" << timecode
         << "\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 d9ec ec80 d9ec c845 d9ec ec80 942f 942f\r\n";
  }
  return text.str();
}

// The second field of statm counts resident pages, hence the scaling: with 4096-byte pages, 1000
// pages are 4000 KiB.
int64_t residentKiB() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Opens and reads every frame; the growth of resident memory over the reads.
template <typename Reader>
int64_t readAll(const fs::path& file, int32_t frames) {
  auto* reader = new Reader();
  if (reader->open(file.wstring().c_str()) != kStatusOk) std::abort();
  // The rate is set after the open and before the first read, as in chainFrames, so both passes
  // read the file under the same settings.
  TRVProperty rate = trv::makeProperty(trv::prop::FrameRate{.numerator = 30000, .denominator = 1001});
  reader->setProperty(&rate);
  // Taken after the open, so memory the open itself needed is not counted as growth.
  const int64_t before = residentKiB();
  for (int32_t f = 0; f < frames; ++f) {
    TRVSample* s = nullptr;
    reader->read(f, &s, 4);
    s->release();
  }
  // Measured before the reader is released, so what it still holds counts. The value can be zero
  // or negative if pages went back to the system.
  const int64_t growth = residentKiB() - before;
  reader->release();
  return growth;
}

// libavformat's demuxer reading every packet.
int64_t demuxAll(const fs::path& file) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) std::abort();
  AVPacket* packet = av_packet_alloc();
  const int64_t before = residentKiB();
  int64_t packets = 0;
  while (av_read_frame(context, packet) >= 0) {
    ++packets;
    // The packet is reused, so its buffer is dropped on each turn; otherwise the demuxer's growth
    // would include every packet read.
    av_packet_unref(packet);
  }
  const int64_t growth = residentKiB() - before;
  av_packet_free(&packet);
  avformat_close_input(&context);
  // A file that yields no packets gives -1, so that an empty read does not pass for flat memory.
  return packets > 0 ? growth : -1;
}

// The demuxer's packets of a file (pts and bytes), for the muxer.
std::vector<std::pair<int64_t, std::vector<uint8_t>>> packetsOf(const fs::path& file, AVRational* timeBase) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) std::abort();
  *timeBase = context->streams[0]->time_base;
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> packets;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(context, packet) >= 0) {
    // The bytes are copied because the unref below drops the packet's hold on its buffer.
    packets.emplace_back(packet->pts, std::vector<uint8_t>(packet->data, packet->data + packet->size));
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  return packets;
}

void muxScc(const fs::path& file, const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& packets,
            AVRational timeBase) {
  AVFormatContext* context = nullptr;
  avformat_alloc_output_context2(&context, nullptr, "scc", file.c_str());
  AVStream* stream = avformat_new_stream(context, nullptr);
  stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
  stream->codecpar->codec_id = AV_CODEC_ID_EIA_608;
  // This is only a request: writing the header may put another time base in the stream.
  stream->time_base = timeBase;
  if (avio_open(&context->pb, file.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(context, nullptr) < 0)
    std::abort();
  AVPacket* packet = av_packet_alloc();
  for (const auto& [pts, bytes] : packets) {
    av_new_packet(packet, static_cast<int>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), packet->data);
    // Rescales to the time base the stream has after the header. From 1/1000 to 1/90000, for
    // example, a pts of 2002 becomes 180180.
    packet->pts = packet->dts = av_rescale_q(pts, timeBase, stream->time_base);
    packet->duration = 1;
    // av_write_frame leaves the packet with the caller, so it is unreferenced here before the next
    // one is allocated.
    av_write_frame(context, packet);
    av_packet_unref(packet);
  }
  av_write_trailer(context);
  av_packet_free(&packet);
  // The file was opened with avio_open, and freeing the context does not close it. It must stay
  // open until the trailer is written.
  avio_closep(&context->pb);
  avformat_free_context(context);
}

// Every frame's caption packet and time code as our SCC reader gives them,
// held in one block.
struct ChainFrames {
  std::vector<uint8_t> bytes;
  // Frame f runs from ends[f - 1], or 0 for the first, up to ends[f]: packets of 10 and 12 bytes
  // give 10 and 22.
  std::vector<uint32_t> ends;
  std::vector<int32_t> timecodes;
};

// Runs once before the timing starts, so the writers' figures hold no reading or parsing of SCC.
ChainFrames chainFrames(const fs::path& scc, int32_t frames) {
  auto* reader = new vorlan::sccreader::SccReader();
  reader->open(scc.wstring().c_str());
  TRVProperty rate = trv::makeProperty(trv::prop::FrameRate{.numerator = 30000, .denominator = 1001});
  reader->setProperty(&rate);
  ChainFrames chain;
  for (int32_t f = 0; f < frames; ++f) {
    TRVSample* s = nullptr;
    reader->read(f, &s, 4);
    TRVDataSample* data = s->getData();
    const auto* packet = static_cast<const uint8_t*>(data->getBuffer(0));
    // The packet belongs to the sample, so its bytes are copied before the release below.
    chain.bytes.insert(chain.bytes.end(), packet, packet + data->getSize(0));
    chain.ends.push_back(static_cast<uint32_t>(chain.bytes.size()));
    chain.timecodes.push_back(s->getTimecode());
    s->release();
  }
  reader->release();
  return chain;
}

// Hands every frame to a writer as a chain does: a sample made for the
// frame (from a pool, as our readers make them), processed and released
// before the next, as the muxer's loop makes each packet.
template <typename Writer>
void writeAll(const fs::path& file, const ChainFrames& chain) {
  auto* writer = new Writer();
  writer->setPath(file.wstring().c_str());
  // One pool serves all frames. As a local it is destroyed at return, after the samples and the
  // writer have been released.
  trv::CdpSamplePool pool;
  uint32_t begin = 0;
  for (size_t f = 0; f < chain.ends.size(); ++f) {
    TRVSample* s = nullptr;
    const auto frame = static_cast<int32_t>(f);
    pool.packetSample(&s, chain.bytes.data() + begin, static_cast<int32_t>(chain.ends[f] - begin),
                      {1000, frame, chain.timecodes[f]});
    begin = chain.ends[f];
    writer->process(s);
    s->release();
  }
  // A writer that fails at the end stops the benchmark, so that a broken run is not reported as a
  // fast one.
  if (writer->endOfStream(1, 0) != kStatusOk) std::abort();
  writer->release();
}

std::string readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main() {
  av_log_set_level(AV_LOG_QUIET);
  const int32_t seconds = 3600;
  // The product, 108,000,000, fits in 32 bits, and the division gives 107,892 frames, enough for
  // 1,798 captions.
  const int32_t frames = seconds * 30000 / 1001;
  const std::string span = "1 h";
  // The process id keeps two benchmarks running at once out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("caption-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path scc = dir / "programme.scc", mcc = dir / "programme.mcc";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the next line reads the file.
  std::ofstream(scc, std::ios::binary) << sccText(frames);
  const ChainFrames chain = chainFrames(scc, frames);
  // The MCC file is made from the SCC frames by our own writer. The MCC read and the one-write
  // baseline below both use it, so it has to come first.
  writeAll<vorlan::mccwriter::MccWriter>(mcc, chain);
  const int rounds = 3;

  // Each pair of readers takes turns, so that a busy machine slows both
  // alike.
  int64_t oursGrowth = 0, peerGrowth = 0;
  double ours = 0, peer = 0;
  // Each run overwrites the growth, so the growth printed is that of the last run and not
  // necessarily of the one whose time is reported.
  std::tie(ours, peer) = vt::bestInTurns(
      rounds, [&] { oursGrowth = readAll<vorlan::sccreader::SccReader>(scc, frames); },
      [&] { peerGrowth = demuxAll(scc); });
  // Both rates divide by the same frame count, although the demuxer returns packets and not
  // frames. The ratio is peer over ours: 0.3 s against 0.1 s gives 3, which meets the goal of 2.
  vt::printFigure("SCC read, " + span + " at 29.97, open and every frame", frames / ours, frames / peer, "frames/s",
                  "libavformat scc demuxer, every packet", ours > 0 ? peer / ours : 0, ">= 2");
  vt::printFigure("SCC reader memory growth over the reads", static_cast<double>(oursGrowth),
                  static_cast<double>(peerGrowth), "KiB", "libavformat scc demuxer", 0, "flat");

  std::tie(ours, peer) = vt::bestInTurns(
      rounds, [&] { oursGrowth = readAll<vorlan::mccreader::MccReader>(mcc, frames); },
      [&] { peerGrowth = demuxAll(mcc); });
  vt::printFigure("MCC read, " + span + " at 29.97, open and every frame", frames / ours, frames / peer, "frames/s",
                  "libavformat mcc demuxer, every packet", ours > 0 ? peer / ours : 0, ">= 2");
  vt::printFigure("MCC reader memory growth over the reads", static_cast<double>(oursGrowth),
                  static_cast<double>(peerGrowth), "KiB", "libavformat mcc demuxer", 0, "flat");

  AVRational timeBase{};
  // The packets are collected before the timing, so the muxer's turns, like our writer's, start
  // from data in memory.
  const auto packets = packetsOf(scc, &timeBase);
  std::tie(ours, peer) = vt::bestInTurns(
      rounds, [&] { writeAll<vorlan::sccwriter::SccWriter>(dir / "ours.scc", chain); },
      [&] { muxScc(dir / "peer.scc", packets, timeBase); });
  vt::printFigure("SCC write, " + span + " of pairs", frames / ours, frames / peer, "frames/s",
                  "libavformat scc muxer, the same pairs", ours > 0 ? peer / ours : 0, ">= 1.5");

  // Read ahead of the timing, so the baseline measures writing only.
  const std::string bytes = readBytes(mcc);
  ours = vt::bestSeconds(rounds, [&] { writeAll<vorlan::mccwriter::MccWriter>(dir / "ours.mcc", chain); });
  peer = vt::bestSeconds(rounds, [&] {
    std::FILE* out = std::fopen((dir / "one_write.mcc").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  });
  // The figures are seconds here, so the ratio turns round to ours over peer and lower is better:
  // 1.2 s against 1.0 s gives 1.2, within 1.5.
  vt::printFigure("MCC write, " + span + " (" + std::to_string(bytes.size() / 1024) + " KiB)", ours, peer, "s",
                  "the same bytes in one buffered write", peer > 0 ? ours / peer : 0, "<= 1.5");
  // The same two writes until their bytes are on the disk: each run ends
  // when the file's data is synced, as "the disk's limit" may be read.
  const auto synced = [](const fs::path& file) {
    // A new read-only descriptor is enough: fdatasync writes out the file's pending data,
    // whichever descriptor wrote it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fdatasync(fd) != 0) std::abort();
    ::close(fd);
  };
  std::tie(ours, peer) = vt::bestInTurns(
      rounds,
      [&] {
        writeAll<vorlan::mccwriter::MccWriter>(dir / "ours.mcc", chain);
        synced(dir / "ours.mcc");
      },
      [&] {
        std::FILE* out = std::fopen((dir / "one_write.mcc").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        // Moves what stdio still buffers to the kernel first, as fdatasync only covers data that
        // has arrived there.
        std::fflush(out);
        if (::fdatasync(fileno(out)) != 0) std::abort();
        std::fclose(out);
      });
  vt::printFigure("MCC write to the disk, " + span + " (" + std::to_string(bytes.size() / 1024) + " KiB)", ours,
                  peer, "s", "the same bytes in one buffered write, synced", peer > 0 ? ours / peer : 0,
                  "none (<= 1.5 if the disk's limit is the bytes on the disk)");

  fs::remove_all(dir);
  return 0;
}
