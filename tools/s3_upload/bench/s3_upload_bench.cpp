// S3 upload throughput and memory: one file (in the page cache) into the
// same s3rver by vorlan_s3_upload, by `aws s3 cp` (its default multipart
// concurrency) and by `curl --aws-sigv4 -T` (one PUT); the peak RSS of our
// tool at two sizes; and MB/s into the signature-checking sink that
// discards bodies, beside `cat file >/dev/null`.
// Short budget: 128 MB (RSS at 64 and 128 MB); VORLAN_BENCH_FULL=1: 2 GB
// (RSS at 256 MB and 2 GB).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorlan/testsupport/background_program.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

struct Run {
  double seconds = 0;
  double peakMiB = 0;
};

// Runs a program to its end with the environment added; its wall time and
// peak resident size. Output goes to /dev/null.
Run measure(std::vector<std::string> argv, const std::vector<std::string>& env = {}) {
  std::vector<std::string> environment(env);
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          usage.ru_maxrss / 1024.0};
}

fs::path peersDir() {
  const fs::path own = fx::buildDir() / "peers";
  return fs::exists(own / "node_modules" / "s3rver") ? own : fs::path(SOURCE_DIR) / "build" / "peers";
}

}  // namespace

int main() {
  const bool full = fx::fullBenchmark();
  const uint64_t mib = 1 << 20;
  const uint64_t big = full ? 2048 * mib : 128 * mib, small = full ? 256 * mib : 64 * mib;
  fx::TempDir work("vorlan-s3-bench");
  const fs::path bigFile = work / "big.bin", smallFile = work / "small.bin";
  fx::writeRandomFile(bigFile, big / mib, 1);
  fx::writeRandomFile(smallFile, small / mib, 2);
  measure({"/bin/cat", bigFile.string()});  // into the page cache

  fs::create_directories(work / "s3rver");
  fx::BackgroundProgram s3rver({"/usr/bin/node", S3RVER_PEER, peersDir().string(), (work / "s3rver").string(), "media"});
  const std::string endpoint = "http://127.0.0.1:" + s3rver.firstLine();
  const std::string tool = (fx::distDir() / "plugins" / "vorlan_s3_upload").string();
  auto ours = [&](const fs::path& file, const std::string& uri, const std::string& key, const std::string& secret) {
    return measure({tool, "-source=" + file.string(), "-root=" + work.str(), "-bucket=media", "-key_id=" + key,
                    "-region=eu-west-1", "-uri=" + uri},
                   {"VORLAN_OPT_SECRET_KEY=" + secret});
  };
  const std::vector<std::string> awsEnv = {"AWS_ACCESS_KEY_ID=S3RVER", "AWS_SECRET_ACCESS_KEY=S3RVER",
                                           "AWS_DEFAULT_REGION=eu-west-1", "AWS_CONFIG_FILE=/dev/null",
                                           "AWS_SHARED_CREDENTIALS_FILE=/dev/null"};
  const double megabytes = static_cast<double>(big) / 1e6;
  const auto best = [](int rounds, auto&& once) {
    Run r{1e300, 0};
    for (int i = 0; i < rounds; ++i) {
      const Run one = once();
      if (one.seconds < r.seconds) r = one;
    }
    return r;
  };
  const int rounds = full ? 2 : 1;
  const Run our = best(rounds, [&] { return ours(bigFile, endpoint, "S3RVER", "S3RVER"); });
  const Run aws = best(rounds, [&] {
    return measure({"/usr/bin/aws", "--endpoint-url", endpoint, "s3", "cp", bigFile.string(), "s3://media/aws.bin"},
                   awsEnv);
  });
  const Run curl = best(rounds, [&] {
    return measure({"/usr/bin/curl", "-sSf", "--aws-sigv4", "aws:amz:eu-west-1:s3", "--user", "S3RVER:S3RVER", "-H",
                    "x-amz-content-sha256: UNSIGNED-PAYLOAD", "-T", bigFile.string(), endpoint + "/media/curl.bin"});
  });
  const std::string work1 = std::to_string(big / mib) + " MiB into s3rver";
  fx::printFigure(work1 + " vs aws s3 cp", megabytes / our.seconds, megabytes / aws.seconds, "MB/s", "aws s3 cp",
                  aws.seconds / our.seconds, ">= 1.0");
  fx::printFigure(work1 + " vs curl -T", megabytes / our.seconds, megabytes / curl.seconds, "MB/s",
                  "curl --aws-sigv4 -T", curl.seconds / our.seconds, ">= 1.0");
  const Run ourSmall = ours(smallFile, endpoint, "S3RVER", "S3RVER");
  fx::printFigure("peak RSS at " + std::to_string(big / mib) + " MiB vs " + std::to_string(small / mib) + " MiB",
                  our.peakMiB, ourSmall.peakMiB, "MiB", "our own smaller upload", our.peakMiB / ourSmall.peakMiB,
                  "<= 1.1 and ours <= 256 MiB");
  fx::printFigure("peak RSS vs aws s3 cp", our.peakMiB, aws.peakMiB, "MiB", "aws s3 cp", our.peakMiB / aws.peakMiB,
                  "reported");

  fx::BackgroundProgram sink({"/usr/bin/python3", S3_SINK, (work / "sink.json").string(), "ok"});
  const Run toSink = ours(bigFile, "http://127.0.0.1:" + sink.firstLine(), "AKTEST", "sink secret");
  const Run cat = best(2, [&] { return measure({"/bin/cat", bigFile.string()}); });
  fx::printFigure(work1.substr(0, work1.find(" into")) + " into the checking sink", megabytes / toSink.seconds,
                  megabytes / cat.seconds, "MB/s", "cat file >/dev/null", cat.seconds / toSink.seconds, "reported");
  return 0;
}
