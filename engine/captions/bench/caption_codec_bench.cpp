// The engine's caption codec over a programme at 29.97 (a pop-on caption
// every 2 s on CC1, CC3 and CEA-708 service 1): every CDP decoded into
// blocks, the blocks encoded and scheduled again and every CDP rewritten,
// against FFmpeg's cc_dec reading the same CC1 captions from a MOV with one
// caption sample per frame. Also the DTVCC scheduler, the XDS schedule and
// the rewrite's allocations. One minute by default, two hours with
// VORLAN_BENCH_FULL=1.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "vorlan/captions/cea608_cdp_pairs.h"
#include "vorlan/captions/dtvcc_packets.h"
#include "vorlan/enginecaptions/cdp_rewriter.h"
#include "vorlan/enginecaptions/cea608_blocks_generator.h"
#include "vorlan/enginecaptions/cea608_encoder.h"
#include "vorlan/enginecaptions/cea708_encoder.h"
#include "vorlan/enginecaptions/cea708_services.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

std::atomic<int64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace vorlan::enginecaptions;
namespace vt = vorlan::test;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFramesPerCaption = 60, kCaptionFrames = 50;
constexpr int32_t kTriplets = 20, kBudget = 36;

CaptionBlock caption(uint8_t standard, uint8_t channel, uint8_t row, const std::u16string& text, uint32_t start) {
  CaptionBlock b;
  b.setStandard(standard);
  b.setChannel(channel);
  b.setMode(kPopOn);
  b.setVertical(standard == kCea708 ? 80 : row);
  b.setHorizontal(standard == kCea708 ? 50 : 4);
  b.setStartFrame(start);
  b.setDuration(kCaptionFrames);
  for (size_t c = 0; c < text.size(); ++c) {
    const auto column = static_cast<int32_t>(c);
    b.setText(0, column, text[c]);
    b.setForeground(0, column, standard == kCea708 ? 0xFFAAAAAA : 0xFFFFFFFF);
    b.setBackground(0, column, 0xFF000000);
  }
  return b;
}

std::u16string numbered(const char* prefix, uint32_t n) {
  std::string text = prefix + std::to_string(n);
  return std::u16string(text.begin(), text.end());
}

// The blocks of a programme of frames, by channel (0-3) and 708 service.
struct Programme {
  CaptionBlockList cc1, cc3;
  CEA708BlockLists services;
};

Programme programme(uint32_t frames) {
  Programme p;
  for (uint32_t start = kFramesPerCaption; start + kFramesPerCaption <= frames; start += kFramesPerCaption) {
    const uint32_t n = start / kFramesPerCaption;
    p.cc1.push_back(caption(kCea608, 0, 14, numbered("CAPTION NUMBER ", n), start));
    p.cc3.push_back(caption(kCea608, 2, 13, numbered("THIRD ", n), start));
    p.services[1].push_back(caption(kCea708, 1, 0, numbered("SERVICE ONE ", n), start));
  }
  return p;
}

// The encoders' results for a programme: both fields and the DTVCC schedule.
struct Encoded {
  FieldCommands field1, field2;
  DtvccSchedule dtvcc;
};

bool encode(const Programme& p, uint32_t frames, Encoded& out) {
  CEA608Encoder encoder;
  CaptionErrorReport report;
  if (!encoder.encodeBlocks(0, frames, p.cc1, out.field1) || !encoder.encodeBlocks(2, frames, p.cc3, out.field2))
    return false;
  CaptionPlan plan;
  for (const auto& [service, list] : p.services)
    if (!CEA708Encoder::encode(report, list, plan)) return false;
  DtvccScheduler scheduler(kBudget, frames);
  if (!scheduler.schedule(plan, p.services, report)) return false;
  out.dtvcc = scheduler.result();
  return true;
}

Bytes paddingCdp(uint16_t sequence) {
  Bytes b = {0x96, 0x69, 0, 0x4F, 0x43, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0x72,
             static_cast<uint8_t>(0xE0 | kTriplets), 0xFC, 0x80, 0x80, 0xFD, 0x80, 0x80};
  for (int32_t i = 2; i < kTriplets; ++i) b.insert(b.end(), {0xFA, 0x00, 0x00});
  b.insert(b.end(), {0x74, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0});
  b[2] = static_cast<uint8_t>(b.size());
  return b;
}

// Every frame's CDP, written from an encoding; frame f at f * size.
Bytes rewrittenStream(const Encoded& e, uint32_t frames, size_t* cdpSize) {
  const Bytes padding = paddingCdp(0);
  *cdpSize = padding.size();
  Bytes stream(padding.size() * frames);
  CdpRewriter rewriter(e.field1, e.field2, e.dtvcc, nullptr);
  for (uint32_t f = 0; f < frames; ++f) {
    uint8_t* cdp = stream.data() + f * padding.size();
    std::copy(padding.begin(), padding.end(), cdp);
    if (!rewriter.rewrite(cdp, static_cast<int32_t>(padding.size()), f)) std::abort();
  }
  return stream;
}

// Decodes every CDP into the programme's blocks.
Programme decode(const Bytes& stream, size_t cdpSize, uint32_t frames) {
  Programme p;
  CaptionBlockList cc2, cc4;
  CEA608BlocksGenerator g1(p.cc1), g2(cc2), g3(p.cc3), g4(cc4);
  g1.setChannel(0), g2.setChannel(1), g3.setChannel(2), g4.setChannel(3);
  vorlan::captions::cea608::CEA608PairDecoder one, two;
  one.setChannels(&g1, &g2);
  two.setChannels(&g3, &g4);
  CEA708Services services(p.services, 16.0f / 9.0f);
  vorlan::captions::cea708::DtvccPacketAssembler assembler(&services);
  for (uint32_t f = 0; f < frames; ++f) {
    const uint8_t* cdp = stream.data() + f * cdpSize;
    const auto frame = static_cast<int32_t>(f);
    for (CEA608BlocksGenerator* g : {&g1, &g2, &g3, &g4}) g->setFrame(frame);
    services.setFrame(frame);
    vorlan::captions::cea608::decodeCaptionPacket(cdp, static_cast<int32_t>(cdpSize), &one, &two, &assembler);
    services.advanceDelay(1001.0f / 30000.0f);
  }
  assembler.finish();
  for (CEA608BlocksGenerator* g : {&g1, &g2, &g3, &g4}) g->closeBlock(true);
  services.flushAll();
  return p;
}

// CC1's pairs as an SCC file with one line per frame, made into a MOV with
// one caption sample per frame by ffmpeg.
void peerMov(const Bytes& stream, size_t cdpSize, uint32_t frames, const std::filesystem::path& dir) {
  std::string text = "Scenarist_SCC V1.0\r\n";
  char line[40];
  for (uint32_t f = 0; f < frames; ++f) {
    const uint8_t* pair = stream.data() + f * cdpSize + 10;
    const uint32_t s = f / 30;
    std::snprintf(line, sizeof line, "\r\n%02u:%02u:%02u:%02u\t%02x%02x\r\n", s / 3600, s / 60 % 60, s % 60, f % 30,
                  pair[0], pair[1]);
    text += line;
  }
  std::ofstream(dir / "long.scc", std::ios::binary) << text;
  const vt::RunResult made = vt::runProgram(
      "/usr/bin/ffmpeg", {"-y", "-v", "error", "-i", (dir / "long.scc").string(), "-c:s", "copy", (dir / "long.mov").string()});
  if (made.rawStatus != 0) std::abort();
}

}  // namespace

int main() {
  const bool full = vt::fullBenchmark();
  const uint32_t frames = full ? 2 * 3600 * 30000 / 1001 : 60 * 30000 / 1001;
  const std::string span = full ? "2 h" : "1 min";
  const int rounds = 3;
  const Programme source = programme(frames);
  Encoded encoded;
  if (!encode(source, frames, encoded)) std::abort();
  size_t cdpSize = 0;
  const Bytes stream = rewrittenStream(encoded, frames, &cdpSize);
  const Bytes padding = paddingCdp(0);

  // Decode, encode again, rewrite every frame's packet.
  Bytes out(padding.size());
  size_t blocks = 0;
  const double ours = vt::bestSeconds(rounds, [&] {
    const Programme decoded = decode(stream, cdpSize, frames);
    Encoded again;
    if (!encode(decoded, frames, again)) std::abort();
    CdpRewriter rewriter(again.field1, again.field2, again.dtvcc, nullptr);
    for (uint32_t f = 0; f < frames; ++f) {
      std::copy(padding.begin(), padding.end(), out.begin());
      if (!rewriter.rewrite(out.data(), static_cast<int32_t>(out.size()), f)) std::abort();
    }
    blocks = decoded.cc1.size() + decoded.cc3.size() + decoded.services.at(1).size();
  });
  if (blocks != source.cc1.size() * 3) std::abort();
  vt::TempDir dir("caption-codec-bench");
  peerMov(stream, cdpSize, frames, dir.path());
  const double peer = vt::bestSeconds(rounds, [&] {
    const vt::RunResult srt =
        vt::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", (dir / "long.mov").string(), "-map", "0:s", "-f", "srt", "-"});
    if (srt.rawStatus != 0) std::abort();
  });
  vt::printFigure("decode, re-encode and rewrite " + span + " of CC1, CC3 and a 708 service (" +
                      std::to_string(frames) + " CDPs)",
                  frames / ours, frames / peer, "frames/s", "ffmpeg cc_dec, CC1 from a MOV, a sample a frame",
                  peer / ours, ">= 3");

  // The DTVCC scheduler: 2,000 pop-on blocks in each of two services.
  CEA708BlockLists lists;
  for (uint32_t i = 0; i < 2000; ++i) {
    for (uint8_t service : {1, 2}) {
      lists[service].push_back(caption(kCea708, service, 0, numbered("BLOCK NUMBER ", i), (i + 1) * kFramesPerCaption));
    }
  }
  CaptionPlan plan;
  CaptionErrorReport report;
  for (const auto& [service, list] : lists)
    if (!CEA708Encoder::encode(report, list, plan)) std::abort();
  const uint32_t scheduleFrames = 2001 * kFramesPerCaption;
  const double schedule = vt::bestSeconds(rounds, [&] {
    DtvccScheduler scheduler(kBudget, scheduleFrames);
    if (!scheduler.schedule(plan, lists, report)) std::abort();
  });
  vt::printFigure("scheduleDtvcc, 2000 blocks in each of two services", schedule * 1000, 100, "ms",
                  "the time allowed", schedule * 10, "<= 1");

  // The XDS schedule of one rating over two hours of free frames.
  const uint32_t xdsFrames = 2 * 3600 * 30000 / 1001;
  std::set<uint32_t> free;
  for (uint32_t f = 0; f < xdsFrames; ++f) free.insert(f);
  vorlan::captions::cea608::XDSPacketStore xds;
  xds.assignSegments(free);
  const uint8_t rating[] = {0x48, 0x65};
  xds.addPacket(0x01, 0x05, 0, xdsFrames, sizeof rating, rating);
  const double rebuild = vt::bestSeconds(rounds, [&] { xds.rebuildSchedule(); });
  vt::printFigure("rebuildSchedule, one rating over " + std::to_string(xdsFrames) + " free frames", rebuild * 1000, 20,
                  "ms", "the time allowed", rebuild * 50, "<= 1");

  // Allocations of the rewrite itself, frame after frame.
  CdpRewriter rewriter(encoded.field1, encoded.field2, encoded.dtvcc, &xds);
  const int64_t before = allocations.load();
  for (uint32_t f = 0; f < frames; ++f) {
    std::copy(padding.begin(), padding.end(), out.begin());
    rewriter.rewrite(out.data(), static_cast<int32_t>(out.size()), f);
  }
  const double perFrame = static_cast<double>(allocations.load() - before) / frames;
  vt::printFigure("rewriteCdp allocations per frame", perFrame, 0, "allocations", "none allowed", perFrame, "0");
  return 0;
}
