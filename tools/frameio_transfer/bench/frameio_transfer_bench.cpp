// Frame.io transfer throughput and memory: an upload (one upload address)
// and a download through the local HTTPS stand-in, beside `curl -T` and
// `curl -o` against the same storage; our peak RSS at two sizes.
// Short budget: 64 MiB (RSS at 16 and 64 MiB); VORLAN_BENCH_FULL=1: 1 GiB
// (RSS at 128 MiB and 1 GiB).
#include <unistd.h>

#include <filesystem>
#include <sstream>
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
  fx::TempDir work("vorlan-frameio-bench");
  const fs::path& certs = fx::standardTestAuthority();
  fs::create_directories(work / "store" / "media");
  const fs::path big = work / "big.bin", small = work / "small.bin";
  fx::writeRandomFile(big, bigMiB, 1);
  fx::writeRandomFile(small, smallMiB, 2);
  fs::copy_file(big, work / "store" / "media" / "big");
  fs::copy_file(small, work / "store" / "media" / "small");
  fx::writeFile(work / "routes.json",
                R"({"POST /v2/assets/f-1/children": {"status": 200, "body": "{\"id\": \"n\", \"upload_urls\": )"
                R"([\"{storage}/upload/1\"]}"}, "PUT /upload/1": {"status": 200, "discard": true},)"
                R"( "GET /v2/assets/big": {"status": 200, "body": "{\"name\": \"big.out\", \"original\": \"{storage}/media/big\"}"},)"
                R"( "GET /v2/assets/small": {"status": 200, "body": "{\"name\": \"small.out\", \"original\": \"{storage}/media/small\"}"}})");
  fx::BackgroundProgram server({"/usr/bin/python3", FRAMEIO_TEST_SERVER, (work / "record.json").string(),
                                (work / "store").string(), (certs / "good.pem").string(), (certs / "good.key").string(),
                                (work / "routes.json").string()});
  std::istringstream ports(server.firstLine());
  std::string api, storage;
  ports >> api >> storage;
  const std::string tool = (fx::distDir() / "plugins" / "vorlan_frame_io").string();
  const std::vector<std::string> env = {"SSL_CERT_FILE=" + (certs / "ca.pem").string(),
                                        "VORLAN_FRAMEIO_API=https://127.0.0.1:" + api, "VORLAN_FRAMEIO_PAUSE_MS=0",
                                        "VORLAN_OPT_TOKEN=bench"};
  const auto upload = [&](const fs::path& file) {
    return fx::measuredRun({tool, "-upload", "-filename=" + file.string(), "-folder_asset=f-1"}, env);
  };
  // Each download lands where no file is, after the last one's pages have
  // gone to the disk: a file written over is flushed by the file system as
  // it is replaced (ours, renamed into place) or closed (curl's, truncated),
  // which would time the disk rather than the transfer.
  const auto clear = [](const fs::path& file) {
    fs::remove(file);
    ::sync();
  };
  const auto download = [&](const std::string& asset) {
    clear(work / "out" / (asset + ".out"));
    return fx::measuredRun({tool, "-download", "-asset_id=" + asset, "-target_folder=" + (work / "out").string()}, env);
  };
  const std::string cacert = (certs / "ca.pem").string(), base = "https://127.0.0.1:" + storage;
  const int rounds = full ? 3 : 2;
  fx::measuredRun({"/bin/cat", big.string()});
  const auto [ourUp, curlUp] = fx::bestRunsInTurn(
      rounds, [&] { return upload(big); },
      [&] { return fx::measuredRun({"/usr/bin/curl", "-sSf", "--cacert", cacert, "-T", big.string(), base + "/upload/1"}); });
  const auto [ourDown, curlDown] = fx::bestRunsInTurn(
      rounds, [&] { return download("big"); },
      [&] {
        clear(work / "curl.out");
        return fx::measuredRun(
            {"/usr/bin/curl", "-sSf", "--cacert", cacert, "-o", (work / "curl.out").string(), base + "/media/big"});
      });
  const double mb = static_cast<double>(bigMiB) * 1048576.0 / 1e6;
  const std::string size = std::to_string(bigMiB) + " MiB";
  fx::printFigure("Frame.io upload of " + size, mb / ourUp.seconds, mb / curlUp.seconds, "MB/s", "curl -T",
                  curlUp.seconds / ourUp.seconds, ">= 0.9");
  fx::printFigure("Frame.io download of " + size, mb / ourDown.seconds, mb / curlDown.seconds, "MB/s", "curl -o",
                  curlDown.seconds / ourDown.seconds, ">= 0.9");
  const auto smallUp = upload(small), smallDown = download("small");
  fx::printFigure("Frame.io upload peak RSS, " + size + " vs " + std::to_string(smallMiB) + " MiB", ourUp.peakMiB,
                  smallUp.peakMiB, "MiB", "our smaller upload", ourUp.peakMiB / smallUp.peakMiB, "<= 1.1");
  fx::printFigure("Frame.io download peak RSS, " + size + " vs " + std::to_string(smallMiB) + " MiB", ourDown.peakMiB,
                  smallDown.peakMiB, "MiB", "our smaller download", ourDown.peakMiB / smallDown.peakMiB, "<= 1.1");
  return 0;
}
