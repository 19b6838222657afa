// iconik check-in throughput and memory through the local HTTPS stand-in,
// beside `curl -T` of the same file to the same storage address: the whole
// check-in, and its PUT alone (the check-in less the check-in of an empty
// file, which makes the same eight API requests); our peak RSS at two sizes.
// Short budget: 64 MiB (RSS at 16 and 64 MiB); VORLAN_BENCH_FULL=1: 1 GiB
// (RSS at 128 MiB and 1 GiB).
#include <algorithm>
#include <filesystem>
#include <string>

#include "vorlan/testsupport/background_program.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/measured_run.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "vorlan/testsupport/test_authority.h"

namespace fs = std::filesystem;
namespace fx = vorlan::test;

int main() {
  const bool full = fx::fullBenchmark();
  const size_t bigMiB = full ? 1024 : 64, smallMiB = full ? 128 : 16;
  fx::TempDir work("vorlan-iconik-bench");
  const fs::path& certs = fx::standardTestAuthority();
  const fs::path big = work / "big.bin", small = work / "small.bin";
  fx::writeRandomFile(big, bigMiB, 1);
  fx::writeRandomFile(small, smallMiB, 2);
  fx::BackgroundProgram server({"/usr/bin/python3", ICONIK_TEST_SERVER, (work / "record.json").string(), "/dev/null",
                                (certs / "good.pem").string(), (certs / "good.key").string()});
  const std::string base = "https://127.0.0.1:" + server.firstLine();
  const std::vector<std::string> env = {"SSL_CERT_FILE=" + (certs / "ca.pem").string(), "VORLAN_ICONIK_API=" + base,
                                        "VORLAN_OPT_PASSWORD=bench"};
  const auto checkIn = [&](const fs::path& file) {
    return fx::measuredRun({(fx::distDir() / "plugins" / "vorlan_iconik_checkin").string(), "--filename=" + file.string(),
                            "--username=bench", "--root=/", "--filenamePattern=x", "--domain="},
                           env);
  };
  fx::measuredRun({"/bin/cat", big.string()});
  const fs::path empty = work / "empty.bin";
  fx::writeFile(empty, "");
  const auto [ours, requestsOnly, curl] = fx::bestRunsInTurn(
      full ? 3 : 2, [&] { return checkIn(big); }, [&] { return checkIn(empty); },
      [&] {
        return fx::measuredRun({"/usr/bin/curl", "-sSf", "--cacert", (certs / "ca.pem").string(), "-T", big.string(),
                                base + "/upload/data?upload_id=u-1"});
      });
  const double mb = static_cast<double>(bigMiB) * 1048576.0 / 1e6;
  const std::string size = std::to_string(bigMiB) + " MiB";
  fx::printFigure("iconik check-in of " + size, mb / ours.seconds, mb / curl.seconds, "MB/s", "curl -T",
                  curl.seconds / ours.seconds, "reported");
  const double put = std::max(ours.seconds - requestsOnly.seconds, 1e-3);
  fx::printFigure("iconik check-in PUT of " + size, mb / put, mb / curl.seconds, "MB/s", "curl -T", curl.seconds / put,
                  ">= 0.9");
  const auto smaller = checkIn(small);
  fx::printFigure("iconik check-in peak RSS, " + size + " vs " + std::to_string(smallMiB) + " MiB", ours.peakMiB,
                  smaller.peakMiB, "MiB", "our smaller check-in", ours.peakMiB / smaller.peakMiB, "<= 1.1");
  return 0;
}
