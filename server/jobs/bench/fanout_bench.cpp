// Per-file orchestration cost: a scan that finds N files, each handed to a
// hash job whose tool does nothing, against a shell loop that starts the
// same do-nothing tool N times. Prints both wall times and their ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vorlan/faketool/fake_tools.h"
#include "vorlan/server/jobs/worker_factory.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

#include <Poco/JSON/Parser.h>

namespace {

// Returns a copy of the parsed object, so it outlives the parser. Text that is no JSON object
// raises an exception.
Poco::JSON::Object json(const std::string& text) {
  Poco::JSON::Parser parser;
  return *parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 300;
  vorlan::test::TempDir dir;
  vorlan::test::FakeTools tools(dir.path());
  // Every report line names the same file, so N finds need no N files on disk. The doubled
  // backslashes leave \r\n as escapes in the script; only the last \n is a real line end.
  tools.install("vorlan_file_scanner",
                "err-repeat " + std::to_string(files) +
                    " {\"filename\":\"/in/a.mov\",\"progress\":50,\"progressBefore\":0.01}\\r\\n\n");
  tools.install("vorlan_hash_sum", "exit 0\n");
  // The tools are started from plugins/ under the working folder, so this must precede the runs.
  vorlan::test::ScopedWorkingDir cwd(dir.path());

  auto scan = vorlan::server::createWorker(json(R"({"type":"scan","id":1,"processFile":"false","directory":"/in"})"));
  auto hash = vorlan::server::createWorker(json(R"({"type":"hash_sum","id":2,"directory":"/in"})"));
  // The list does not own its child: `hash` must stay alive until the scan's run returns.
  scan->addNext(hash.get());
  auto start = std::chrono::steady_clock::now();
  // Children run on this thread inside the scan's run, so the measured time covers every hash job
  // too.
  scan->run();
  const double server = secondsSince(start);

  const std::string loop = "i=0; while [ $i -lt " + std::to_string(files) +
                           " ]; do plugins/vorlan_hash_sum --source=/in/a.mov; i=$((i+1)); done";
  vorlan::test::RunOptions options;
  options.workingDir = dir.path();
  start = std::chrono::steady_clock::now();
  // The time includes starting the shell itself, once for the whole loop.
  vorlan::test::runProgram("/bin/sh", {"-c", loop}, options);
  const double shell = secondsSince(start);

  // A ratio above 1 means the workers were slower: 0.6 s against 0.3 s prints 2.00.
  std::printf("fan-out of %d files: workers %.3f s, shell loop %.3f s, ratio %.2f\n", files, server, shell,
              server / shell);
  vorlan::test::printFigure("contract overhead, scan fanning out to " + std::to_string(files) + " jobs", server, shell,
                            "s", "shell loop", server / shell, "reported");
  return 0;
}
