// A folder transcoded by one contract on the real server (scan, then ProRes
// LT at 720p for every file) against ffmpeg doing the same files one after
// another in a shell loop, with prores_aw (its fastest ProRes coder) and
// prores_ks.
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "server_process.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"

namespace fs = std::filesystem;
namespace fx = vorlan::test;

namespace {

// Throws when the reply is not a JSON object with a status, which ends the benchmark.
std::string status(const fx::ServerProcess& server, int id) {
  const std::string body = server.request("GET", "/status/" + std::to_string(id)).body;
  return Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("status");
}

}  // namespace

int main() {
  // The short run handles 2 x 50 = 100 frames, the full one 4 x 250 = 1000.
  const int files = fx::fullBenchmark() ? 4 : 2;
  const int frames = fx::fullBenchmark() ? 250 : 50;
  fx::TempDir in, out, peerOut;
  for (int i = 0; i < files; ++i)
    fs::copy_file(fx::fixture(fx::recipes::proresMovWithTimecode(frames, "1920x1080", "25", "10:00:00:00")),
                  in / ("clip" + std::to_string(i) + ".mov"));

  fx::ServerProcess server;
  // create_symlink throws on a name already taken, so this one is cleared before the built plugins
  // are linked in.
  fs::remove(server.tools().plugins() / "vorlan_core_loader");
  for (const auto& entry : fs::directory_iterator(fx::distDir() / "plugins"))
    fs::create_symlink(entry.path(), server.tools().plugins() / entry.path().filename());
  server.start();
  int id = 60;
  // Each run takes a new contract id, 61 first, so the "done" of an earlier contract cannot end
  // the wait early. Emptying the output folder is part of the timed work.
  const double ours = fx::bestSeconds(2, [&] {
    fs::remove_all(out.path());
    fs::create_directory(out.path());
    const std::string document =
        "{\"contractId\":" + std::to_string(++id) +
        R"(,"firstJobId":1,"owner":{"ip":"127.0.0.1","port":1},"jobs":[)"
        R"({"id":1,"type":"scan","directory":")" + in.str() + R"(","processFile":"false","next":[2]},)"
        R"({"id":2,"type":"transcode","targetDirectory":")" + out.str() +
        R"(","codec":"ProRes","quality":"LT","wrapper":"MOV","namePattern":"[filename]_lt","resolution":"HD 720p",)"
        R"("tapeName":"","profile":"","colorSpace":"","setupAudio":""}]})";
    server.request("POST", "/add_contract", document);
    server.request("POST", "/start", "{\"contractId\":" + std::to_string(id) + "}");
    // Polling every 5 ms adds at most about that much, plus the requests, to the measured time. A
    // contract in error aborts, so a failed run gives no figure.
    while (status(server, id) != "done") {
      if (status(server, id) == "error") std::abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  const auto loop = [&](const std::string& coder) {
    return fx::bestSeconds(2, [&] {
      // With sh -c the first argument after the script is $0, here the input folder, and $1 is the
      // output folder. clip0.mov becomes clip0_lt.mov; -y lets later runs and the other coder
      // overwrite it. Without "|| exit 1" the loop would report just its last file's status.
      const std::string script = "for f in \"$0\"/*.mov; do ffmpeg -v error -y -i \"$f\" -map 0 -c:v " + coder +
                                 " -profile:v 1 -s 1280x720 -c:a copy \"$1/$(basename \"$f\" .mov)_lt.mov\" || exit 1; done";
      if (fx::runProgram("/bin/sh", {"-c", script, in.str(), peerOut.str()}, {}).code != 0) std::abort();
    });
  };
  const double aw = loop("prores_aw");
  const double ks = loop("prores_ks");
  const std::string work = std::to_string(files) + " ProRes HQ 1080p files of " + std::to_string(frames) +
                           " frames to LT 720p by one contract";
  // The ratio is our time over ffmpeg's, so below 1 the contract is faster: 3 s against 4 s gives
  // 0.75.
  fx::printFigure(work, ours, aw, "s", "ffmpeg prores_aw loop", ours / aw, "<= 1.0");
  fx::printFigure(work, ours, ks, "s", "ffmpeg prores_ks loop", ours / ks, "report");
  return 0;
}
