// Scaling of the parallel filter with a CPU-bound stage: the throughput of
// N worker chains (N = the machine's cores, at most 8) against one worker
// chain, in the same run. Short by default; VORLAN_BENCH_FULL=1 for the
// full-size run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "parallel_filter.h"
#include "trv/glue/sample.h"
#include "trv/property.h"
#include "trv/property_ids.h"
#include "vorlan/testsupport/bench_figure.h"

namespace {

// Rounds of a mixing function over bytes: the work of one sample.
uint64_t mix(const uint8_t* in, int32_t size, int rounds) {
  uint64_t h = 1469598103934665603ull;
  for (int r = 0; r < rounds; ++r)
    for (int32_t i = 0; i < size; ++i) h = (h ^ in[i]) * 1099511628211ull;
  return h;
}

// A stage of pure computation: the result written into a new sample it
// passes on.
class BusyStage final : public trv::RefCounted<TRVFilter> {
 public:
  explicit BusyStage(int rounds) : rounds_(rounds) {}
  const char* getName() override { return "busy stage"; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus append(TRVFilter* next) override {
    trv::holdReference(next_, next);
    return kStatusOk;
  }
  TRVStatus process(TRVSample* sample) override {
    const auto* in = static_cast<const uint8_t*>(sample->getVideo()->getBuffer(0));
    const int32_t size = sample->getVideo()->getSize(0);
    const uint64_t h = mix(in, size, rounds_);
    const uint32_t bytes = 8, stride = 8;
    TRVDataSample* data = nullptr;
    trv::createDataSample(&data, nullptr, &bytes, &stride, 1, nullptr, nullptr);
    std::memcpy(data->getBuffer(0), &h, 8);
    TRVSample* out = nullptr;
    trv::createSample(&out, data, nullptr, nullptr, nullptr, 0, 0, 1, sample->getFrameNumber(), 0);
    data->release();
    const TRVStatus status = next_->process(out);
    out->release();
    return status;
  }
  TRVStatus endOfStream(int32_t, int32_t) override { return kStatusOk; }

 private:
  ~BusyStage() override { trv::safeRelease(&next_); }
  int rounds_;
  TRVFilter* next_ = nullptr;
};

class CountingSink final : public trv::RefCounted<TRVFilter> {
 public:
  int32_t count = 0;
  bool ordered = true;
  const char* getName() override { return "counting sink"; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample* s) override {
    ordered = ordered && s->getFrameNumber() == count;
    ++count;
    return kStatusOk;
  }
  TRVStatus endOfStream(int32_t, int32_t) override { return kStatusOk; }
};

// Samples per second through a parallel filter of `workers` busy stages.
double throughput(int workers, int samples, int rounds, bool* ordered) {
  TRVFilter* filter = new vorlan::adaptors::TRVParallelFilter();
  TRVProperty ordering = trv::makeProperty(kPropParallelOrdered);
  ordering.write<uint8_t>(4, 1);
  filter->setProperty(&ordering);
  for (int i = 0; i < workers; ++i) {
    auto* stage = new BusyStage(rounds);
    TRVProperty worker = trv::makeProperty(kPropParallelWorker);
    worker.write<TRVFilter*>(4, stage);
    filter->setProperty(&worker);
    stage->release();
  }
  auto* sink = new CountingSink;
  filter->append(sink);
  const uint32_t bytes = 64 * 1024, stride = bytes;
  TRVDataSample* data = nullptr;
  trv::createDataSample(&data, nullptr, &bytes, &stride, 1, nullptr, nullptr);
  std::memset(data->getBuffer(0), 0x5A, bytes);
  const auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < samples; ++f) {
    TRVSample* s = nullptr;
    trv::createSample(&s, data, nullptr, nullptr, nullptr, 0, 0, 1, f, 0);
    filter->process(s);
    s->release();
  }
  filter->endOfStream(1, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *ordered = sink->ordered && sink->count == samples;
  data->release();
  filter->release();
  sink->release();
  return samples / seconds;
}

// Samples per second of the same work on `threads` plain threads, each
// taking its share: what the machine gives at best.
double plainThreads(int threads, int samples, int rounds) {
  std::vector<uint8_t> bytes(64 * 1024, 0x5A);
  std::atomic<int> next{0};
  std::atomic<uint64_t> sink{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      while (next.fetch_add(1) < samples) sink += mix(bytes.data(), static_cast<int32_t>(bytes.size()), rounds);
    });
  for (auto& t : pool) t.join();
  return samples / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const bool full = vorlan::test::fullBenchmark();
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int workers = std::min(cores, 8);
  const int samples = full ? 4000 : 400;
  const int rounds = 16;  // about 1 ms of work a sample on one core
  bool orderedOne = false, orderedMany = false;
  const double one = throughput(1, samples / 4, rounds, &orderedOne);
  const double many = throughput(workers, samples, rounds, &orderedMany);
  vorlan::test::printFigure("parallel filter, CPU-bound stage, " + std::to_string(workers) + " workers on " +
                                std::to_string(cores) + " cores, " + std::to_string(samples) + " samples",
                            many, one, "samples/s", "the same filter with 1 worker", many / one,
                            ">= 6x at 8 workers on 8 cores");
  // The same work on plain threads: how far the machine itself scales now.
  const double ceilingOne = plainThreads(1, samples / 4, rounds);
  const double ceilingMany = plainThreads(workers, samples, rounds);
  vorlan::test::printFigure("CPU-bound stage on " + std::to_string(workers) + " plain threads against 1 (the machine)",
                            ceilingMany, ceilingOne, "samples/s", "1 plain thread", ceilingMany / ceilingOne,
                            "none (context for the line above)");
  if (!orderedOne || !orderedMany) {
    std::fprintf(stderr, "samples left the filter out of order\n");
    return 1;
  }
  return 0;
}
