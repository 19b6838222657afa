// Player benchmarks, each beside its peer in the same run:
// - play(1) of a 1080p ProRes HQ clip with 8 channels of 24-bit sound on an
//   unpaced device (ALSA's file PCM over null) against ffmpeg decoding the
//   same clip with as many threads as our decoder;
// - the device's request for a 256-frame buffer of 8-channel 24-bit frames
//   against a plain loop that converts the same samples;
// - wake-ups of a paused insert player and a stopped streamer against a
//   loop polling every millisecond, and how soon a paused player takes a
//   request.
// VORLAN_BENCH_FULL=1 plays 250 frames instead of 12, best of three turns
// each instead of two.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "player_test_support.h"
#include "prores/prores.h"
#include "trv/glue/audio.h"
#include "trv/sdk.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/player/players.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

using namespace playertest;
using clock_type = std::chrono::steady_clock;

double seconds(clock_type::time_point since) { return std::chrono::duration<double>(clock_type::now() - since).count(); }

void playBenchmark() {
  const int frames = vorlan::test::fullBenchmark() ? 250 : 12;
  std::string channels;
  for (int c = 0; c < 8; ++c) channels += (c ? "|" : "") + std::string("0.3*sin(2*PI*") + std::to_string(200 + 90 * c) + "*t)";
  const std::string duration = std::to_string(frames / 25.0);
  const auto clip = vorlan::test::fixture(
      {"player_bench_hq_" + std::to_string(frames) + ".mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=" + duration, "-f", "lavfi", "-i",
        "aevalsrc=" + channels + ":s=48000:d=" + duration, "-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt",
        "yuv422p10le", "-c:a", "pcm_s24le"}});
  AlsaHome home(AlsaHome::kCaptureFile);
  vorlan::test::TempDir dir("vorlan-player-bench");
  vorlan::core::TRVCoreImpl core(vorlan::fromUtf8((dir / "engine.log").string()).c_str(),
                                 (vorlan::test::distDir() / "plugins" / "plugin").string(),
                                 vorlan::core::engineStageMakers());
  // As many threads as the player's ProRes decoder runs.
  const int threads = prCpuCount();
  auto play = [&] {
    auto* sink = new RecordingSink;
    sink->keepBytes = false;
    TRVPlayer* player = nullptr;
    if (core.createPlayer(&player, sink, vorlan::fromUtf8(clip.string()).c_str()) != kStatusOk) std::abort();
    player->play(1);
    waitFor([&] { return sink->sampleCount() == static_cast<size_t>(frames) && sink->endCount() == 1; }, 600);
    player->release();
    sink->release();
  };
  auto decode = [&] {
    vorlan::test::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-threads", std::to_string(threads), "-i",
                                                 clip.string(), "-map", "0", "-f", "null", "-"});
  };
  // In turns, so that a busy machine slows both alike.
  const auto [ours, peer] = vorlan::test::bestInTurns(vorlan::test::fullBenchmark() ? 3 : 2, play, decode);
  vorlan::test::printFigure("play(1) 1080p ProRes HQ, 8 x 24-bit, unpaced device", frames / ours, frames / peer, "fps",
                            "ffmpeg -threads " + std::to_string(threads) + " -f null", peer / ours, ">= 0.9");
}

// A device the benchmark asks for buffers itself.
class BenchDevice final : public vorlan::player::AudioOutput {
 public:
  bool open(int32_t, vorlan::player::AudioRenderer* renderer) override {
    renderer_ = renderer;
    return true;
  }
  bool active() override { return active_; }
  void restart() override { active_ = true; }
  void stop() override { active_ = false; }
  vorlan::player::AudioRenderer* renderer_ = nullptr;
  bool active_ = false;
};

void callbackBenchmark() {
  constexpr int32_t kChannels = 8, kBytes = 3, kSamples = 1920, kBuffer = 256;
  Bytes pcm(static_cast<size_t>(kSamples) * kChannels * kBytes);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7);
  auto device = std::make_unique<BenchDevice>();
  BenchDevice* bench = device.get();
  TestSleeper sleeper;
  TRVFilter* filter = nullptr;
  vorlan::player::createAudioPlaybackFilter(&filter, {kBytes, kChannels, 48000, 25, 1}, std::move(device), sleeper);
  auto* sink = new RecordingSink;
  sink->keepBytes = false;
  filter->append(sink);
  TRVProperty state = vorlan::player::playbackStateRecord(1, 0, 0, 0.5);
  filter->setProperty(&state);
  int16_t out[2 * kBuffer];
  const int32_t frames = vorlan::test::fullBenchmark() ? 20000 : 2000;
  double rendering = 0;
  int64_t requests = 0;
  for (int32_t f = 0; f < frames; ++f) {
    TRVSample* sample = pcmSample(f, pcm);
    filter->process(sample);
    sample->release();
    if (!bench->active_) continue;
    // The frames queued so far, request by request (7.5 per frame).
    for (int32_t r = 0; r < 7 + (f & 1); ++r) {
      const auto start = clock_type::now();
      bench->renderer_->render(out, kBuffer);
      rendering += seconds(start);
      ++requests;
    }
  }
  filter->release();
  sink->release();
  // The peer: the same samples of one pair converted and scaled, no queue.
  const auto start = clock_type::now();
  int64_t checksum = 0;
  for (int64_t r = 0; r < requests; ++r) {
    const uint8_t* at = pcm.data() + (r % 7) * kBuffer * kChannels * kBytes + 2 * kBytes;
    trv::copyAudioSamples(at, reinterpret_cast<uint8_t*>(out), kChannels * kBytes, 4, kBuffer, kBytes, 2, false);
    trv::copyAudioSamples(at + kBytes, reinterpret_cast<uint8_t*>(out + 1), kChannels * kBytes, 4, kBuffer, kBytes, 2,
                          false);
    for (int32_t i = 0; i < 2 * kBuffer; ++i) out[i] = static_cast<int16_t>(out[i] * 0.5f);
    checksum += out[r % (2 * kBuffer)];
  }
  const double peer = seconds(start);
  const double oursUs = 1e6 * rendering / requests, peerUs = 1e6 * peer / requests;
  vorlan::test::printFigure("device request, 256 frames of 8 x 24-bit, pair 1 at half volume", oursUs, peerUs, "us",
                            "plain conversion loop" + std::string(checksum == 1 ? " " : ""), oursUs / peerUs,
                            "ours < 2 us");
}

long contextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Wake-ups a second of the process while `idle` stands still for a second.
double wakeupsPerSecond() {
  const long before = contextSwitches();
  const auto start = clock_type::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return (contextSwitches() - before - 1) / seconds(start);
}

void idleBenchmark() {
  TestPool pool;
  TestSleeper sleeper;
  auto audio = [&](TRVFilter** out, const vorlan::player::AudioLayout& layout) {
    return vorlan::player::createAudioPlaybackFilter(out, layout, nullptr, sleeper);
  };
  auto* info = new ScriptedInfo;
  info->values().duration = 100;
  info->values().rateNumerator = 25;
  auto* reader = new ScriptedReader;
  auto* sink = new RecordingSink;
  vorlan::player::InsertPlayerSetup* player = nullptr;
  vorlan::player::createInsertPlayer(&player, &pool, audio);
  player->setMainSource(reader, nullptr, info);
  player->setLevels(sink);
  player->pause();
  const double playerWakes = wakeupsPerSecond();
  // How soon the paused player takes a request: from showFrame to the
  // frame at the sink (the median of 21, the machine's own delays aside).
  std::vector<double> taken;
  for (int32_t i = 0; i < 21; ++i) {
    const size_t seen = sink->sampleCount();
    const auto start = clock_type::now();
    if (player->showFrame(i) != kStatusOk) continue;
    while (sink->sampleCount() == seen) std::this_thread::yield();
    taken.push_back(seconds(start));
    waitFor([&] { return player->seek(i) == kStatusOk; });  // paused again
  }
  std::sort(taken.begin(), taken.end());
  const double median = taken.empty() ? 1 : taken[taken.size() / 2];
  player->release();

  vorlan::player::StreamerSetup* streamer = nullptr;
  vorlan::player::createStreamer(&streamer, &pool, {2, 2, 48000, 24000, 1001}, audio);
  streamer->setReader(reader);
  streamer->setOutput(sink);
  const double streamerWakes = wakeupsPerSecond();
  streamer->release();

  std::atomic<bool> stop{false};
  std::thread polling([&] {
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const double pollingWakes = wakeupsPerSecond();
  stop = true;
  polling.join();
  for (TRVBase* o : std::initializer_list<TRVBase*>{info, reader, sink}) o->release();
  vorlan::test::printFigure("paused insert player, wake-ups per second", playerWakes, pollingWakes, "/s",
                            "1 ms polling", playerWakes / pollingWakes, "ours <= 20");
  vorlan::test::printFigure("stopped streamer, wake-ups per second", streamerWakes, pollingWakes, "/s", "1 ms polling",
                            streamerWakes / pollingWakes, "ours <= 20");
  vorlan::test::printFigure("paused insert player, a request to the sink (median)", 1000 * median, 1.0, "ms",
                            "the 1 ms goal", median * 1000, "<= 1.0");
}

}  // namespace

int main() {
  playBenchmark();
  callbackBenchmark();
  idleBenchmark();
  return 0;
}
