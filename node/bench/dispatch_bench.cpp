// Per-file dispatch cost of the node: a scan of N files whose next job is a
// do-nothing hash, run once by the workflow server alone and once through a
// multinode node that hands every file to that same server as a contract of
// its own. Prints both wall times per file and their ratio.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "node_process.h"
#include "server_process.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/http_recorder.h"

namespace {

using namespace vorlan::test;
using Clock = std::chrono::steady_clock;

bool finished(const HttpRecorder& owner) {
  for (const RecordedRequest& r : owner.requests())
    if (r.target == "/finished") return true;
  return false;
}

// Polls every 5 ms, so a time may come out a little long by that step. A run without an end after
// 20 seconds gives -1, which main takes as a failure.
double secondsUntilFinished(const HttpRecorder& owner, Clock::time_point start) {
  while (!finished(owner)) {
    if (Clock::now() - start > std::chrono::seconds(20)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Job 1 names job 2 as its successor. The text is a list of members without brackets, which the
// caller puts around it.
std::string jobs(const std::string& folder) {
  return R"({"id": "1", "type": "scan", "processFile": "false", "directory": ")" + folder + R"(", "next": [2]},)"
         R"({"id": "2", "type": "hash_sum", "directory": ")" + folder + R"("})";
}

// Gives a single member for the caller's object. The port is the recorder's own, so the callbacks
// of the contract arrive where finished looks for them.
std::string owner(const HttpRecorder& recorder) {
  return R"("owner": {"ip": "127.0.0.1", "port": )" + std::to_string(recorder.port()) + R"(, "http": "http", "UUID": "bench"})";
}

}  // namespace

int main() {
  const int files = fullBenchmark() ? 20 : 3;
  ServerProcess server;
  // The script's repeat count is the number the times are divided by below, so both must come from
  // files.
  server.tools().install("vorlan_file_scanner",
                         "err-repeat " + std::to_string(files) +
                             " {\"filename\":\"/in/a.mov\",\"progress\":50,\"progressBefore\":0}\\r\\n\n");
  server.tools().install("vorlan_hash_sum", "exit 0\n");
  server.start();
  const std::string folder = server.workDir().string();

  HttpRecorder alone;
  server.request("POST", "/add_contract",
                 R"({"contractId": 11, "firstJobId": 1, "jobs": [)" + jobs(folder) + "], " + owner(alone) + "}");
  // Taken after the contract was added, so only the run from the start request on is timed.
  Clock::time_point start = Clock::now();
  server.request("POST", "/start", R"({"contractId": 11})");
  const double serverSeconds = secondsUntilFinished(alone, start);

  // Started after the server's own run has ended or timed out, so the first time is measured
  // without a node running.
  NodeProcess node;
  node.writeConfig("address = \"127.0.0.1\"\nmultinode = true\n");
  node.start();
  // A recorder of its own is needed: the first one already holds a finished request and would end
  // the second wait at once.
  HttpRecorder viaNode;
  node.request("POST", "/add_contract",
               R"({"contractId": 12, "firstJobId": 1, "jobs": [)" + jobs(folder) +
                   R"(], "multinodeDevices": [{"name": "s", "address": "127.0.0.1", "port": )" +
                   std::to_string(server.port()) + "}], " + owner(viaNode) + "}");
  start = Clock::now();
  node.request("POST", "/start", R"({"contractId": 12})");
  const double nodeSeconds = secondsUntilFinished(viaNode, start);
  // Also keeps the -1 of a timed-out run away from the divisions below; both logs are printed to
  // show which side stalled.
  if (serverSeconds <= 0 || nodeSeconds <= 0) {
    std::fprintf(stderr, "a run did not finish (server %.3f s, node %.3f s)\n%s\n%s\n", serverSeconds, nodeSeconds,
                 node.log().c_str(), server.log().c_str());
    return 1;
  }
  // With 20 files, 0.5 s through the node and 0.2 s alone give 0.025 s and 0.01 s per file, a
  // ratio of 2.5.
  const double ours = nodeSeconds / files, peer = serverSeconds / files;
  std::printf("dispatch of %d files: node %.3f s, server alone %.3f s\n", files, nodeSeconds, serverSeconds);
  printFigure("node dispatch per file (" + std::to_string(files) + " files)", ours, peer, "s", "server alone",
              ours / peer, "reported");
  return 0;
}
