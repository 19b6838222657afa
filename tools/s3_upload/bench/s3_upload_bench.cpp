// S3 upload throughput and memory: one file (in the page cache) into the
// same s3rver by vorlan_s3_upload, by `aws s3 cp` (its default multipart
// concurrency) and by `curl --aws-sigv4 -T` (one PUT); the peak RSS of our
// tool at two sizes; and MB/s into the signature-checking sink that
// discards bodies, beside `cat file >/dev/null`.
// Short budget: 128 MB (RSS at 64 and 128 MB); VORLAN_BENCH_FULL=1: 2 GB
// (RSS at 256 MB and 2 GB).

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "vorlan/testsupport/background_program.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/measured_run.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

// Prefers peers installed in the build tree; without s3rver there, the path falls back to
// build/peers under the source directory.
fs::path peersDir() {
  const fs::path own = fx::buildDir() / "peers";
  return fs::exists(own / "node_modules" / "s3rver") ? own : fs::path(SOURCE_DIR) / "build" / "peers";
}

}  // namespace

int main() {
  const bool full = fx::fullBenchmark();
  // The constant is widened to 64 bits before it is multiplied: 2048 * mib is 2147483648, one more
  // than a 32-bit int can hold.
  const uint64_t mib = 1 << 20;
  const uint64_t big = full ? 2048 * mib : 128 * mib, small = full ? 256 * mib : 64 * mib;
  fx::TempDir work("vorlan-s3-bench");
  const fs::path bigFile = work / "big.bin", smallFile = work / "small.bin";
  fx::writeRandomFile(bigFile, big / mib, 1);
  fx::writeRandomFile(smallFile, small / mib, 2);
  fx::measuredRun({"/bin/cat", bigFile.string()});  // into the page cache

  fs::create_directories(work / "s3rver");
  fx::BackgroundProgram s3rver({"/usr/bin/node", S3RVER_PEER, peersDir().string(), (work / "s3rver").string(), "media"});
  // The server's first output line is used as the port, so the peer script has to print the port
  // before anything else.
  const std::string endpoint = "http://127.0.0.1:" + s3rver.firstLine();
  const std::string tool = (fx::distDir() / "plugins" / "vorlan_s3_upload").string();
  // With the work directory as root, the object key is the bare file name, big.bin or small.bin.
  // The secret travels in the environment, the key id as an argument.
  auto ours = [&](const fs::path& file, const std::string& uri, const std::string& key, const std::string& secret) {
    return fx::measuredRun({tool, "-source=" + file.string(), "-root=" + work.str(), "-bucket=media", "-key_id=" + key,
                    "-region=eu-west-1", "-uri=" + uri},
                   {"VORLAN_OPT_SECRET_KEY=" + secret});
  };
  // Both AWS files point to /dev/null so that a profile on the machine cannot change the
  // credentials or the multipart settings being measured.
  const std::vector<std::string> awsEnv = {"AWS_ACCESS_KEY_ID=S3RVER", "AWS_SECRET_ACCESS_KEY=S3RVER",
                                           "AWS_DEFAULT_REGION=eu-west-1", "AWS_CONFIG_FILE=/dev/null",
                                           "AWS_SHARED_CREDENTIALS_FILE=/dev/null"};
  // Speeds use decimal megabytes while the labels use MiB: 128 MiB are 134217728 bytes and count
  // as 134.2 MB.
  const double megabytes = static_cast<double>(big) / 1e6;
  const int rounds = full ? 3 : 1;
  // The results unpack in the order of the lambdas. Each contender writes a key of its own, so
  // none replaces another's object.
  const auto [our, aws, curl] = fx::bestRunsInTurn(
      rounds, [&] { return ours(bigFile, endpoint, "S3RVER", "S3RVER"); },
      [&] {
        return fx::measuredRun(
            {"/usr/bin/aws", "--endpoint-url", endpoint, "s3", "cp", bigFile.string(), "s3://media/aws.bin"}, awsEnv);
      },
      [&] {
        // With UNSIGNED-PAYLOAD curl leaves the body out of its signature, whereas our tool hashes
        // each body over plain HTTP and carries that cost in its time.
        return fx::measuredRun({"/usr/bin/curl", "-sSf", "--aws-sigv4", "aws:amz:eu-west-1:s3", "--user",
                                "S3RVER:S3RVER", "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD", "-T",
                                bigFile.string(), endpoint + "/media/curl.bin"});
      });
  const std::string work1 = std::to_string(big / mib) + " MiB into s3rver";
  // The speed ratio is the peer's time over ours, so 3 s against our 2 s gives 1.5 and a higher
  // value is better.
  fx::printFigure(work1 + " vs aws s3 cp", megabytes / our.seconds, megabytes / aws.seconds, "MB/s", "aws s3 cp",
                  aws.seconds / our.seconds, ">= 1.0");
  fx::printFigure(work1 + " vs curl -T", megabytes / our.seconds, megabytes / curl.seconds, "MB/s",
                  "curl --aws-sigv4 -T", curl.seconds / our.seconds, ">= 1.0");
  const fx::MeasuredRun ourSmall = ours(smallFile, endpoint, "S3RVER", "S3RVER");
  // Memory ratios are ours over the other's, so lower is better; a value near 1 means that the
  // peak does not grow with the file.
  fx::printFigure("peak RSS at " + std::to_string(big / mib) + " MiB vs " + std::to_string(small / mib) + " MiB",
                  our.peakMiB, ourSmall.peakMiB, "MiB", "our own smaller upload", our.peakMiB / ourSmall.peakMiB,
                  "<= 1.1 and ours <= 256 MiB");
  fx::printFigure("peak RSS vs aws s3 cp", our.peakMiB, aws.peakMiB, "MiB", "aws s3 cp", our.peakMiB / aws.peakMiB,
                  "reported");

  fx::BackgroundProgram sink({"/usr/bin/python3", S3_SINK, (work / "sink.json").string(), "ok"});
  const fx::MeasuredRun toSink = ours(bigFile, "http://127.0.0.1:" + sink.firstLine(), "AKTEST", "sink secret");
  const fx::MeasuredRun cat = fx::bestRun(2, [&] { return fx::measuredRun({"/bin/cat", bigFile.string()}); });
  // Cutting the label at " into" turns "128 MiB into s3rver" into "128 MiB". The ratio is the
  // share of plain read speed that the upload reaches: 0.02 s for cat against 0.2 s gives 0.1.
  fx::printFigure(work1.substr(0, work1.find(" into")) + " into the checking sink", megabytes / toSink.seconds,
                  megabytes / cat.seconds, "MB/s", "cat file >/dev/null", cat.seconds / toSink.seconds, "reported");
  return 0;
}
