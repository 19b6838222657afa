// How soon a settled file is reported in a folder that already holds many
// files: the time from the writer's close to the watcher's report line.
// vorlan_fileinfo is a stand-in that takes every "*.mxf" for an OP-Atom
// file (no OP-Atom reader decides it yet).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "vorlan/server/jobs/child_process.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
namespace fx = vorlan::test;

int main() {
  const int files = fx::fullBenchmark() ? 10000 : 2000;
  fx::TempDir tools, home, folder;
  fs::copy_file(fx::distDir() / "plugins" / "vorlan_watch_folder", tools / "vorlan_watch_folder");
  fs::create_symlink(fx::distDir() / "plugins" / "libtrvcore.so", tools / "libtrvcore.so");
  fx::writeFile(tools / "vorlan_fileinfo",
                "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/probes.log\"\n"
                "case \"$1\" in *.mxf) printf '{\"wrapper\": 4}' >&2; exit 0 ;; esac\n"
                "printf '{\"errorCode\": 1}' >&2; exit 203\n");
  fs::permissions(tools / "vorlan_fileinfo", fs::perms::owner_all);
  for (int i = 0; i < files; ++i) std::ofstream(folder / ("still_" + std::to_string(i) + ".mov"));
  fx::writeFile(folder / "seed.mov", "not empty");

  ::setenv("HOME", home.str().c_str(), 1);
  vorlan::server::ChildSpec spec;
  spec.program = tools / "vorlan_watch_folder";
  spec.args = {"-d=" + folder.str()};
  spec.out = vorlan::server::StreamMode::Null;
  const auto child = vorlan::server::ChildProcess::start(spec);
  // The first probe shows the folder was listed for the baseline.
  while (!fs::exists(tools / "probes.log")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fx::writeFile(folder / "warm.mxf", "w");
  std::string line;
  if (!child->readErrLine(line)) std::abort();

  double worst = 0;
  for (int round = 0; round < 3; ++round) {
    const fs::path arriving = folder / ("new_" + std::to_string(round) + ".mxf");
    const int writer = ::open(arriving.c_str(), O_WRONLY | O_CREAT, 0644);
    if (writer < 0 || ::write(writer, "data", 4) != 4) std::abort();
    // Held open across a cycle, then closed: settled from here on.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const auto closed = std::chrono::steady_clock::now();
    ::close(writer);
    if (!child->readErrLine(line) || line.find(arriving.filename().string()) == std::string::npos) std::abort();
    worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count());
  }
  child->kill();
  child->wait();
  fx::printFigure("watch folder of " + std::to_string(files) + " files: report after a file settles (worst of 3)",
                  worst, 1.0, "s", "the goal's 1 s", worst / 1.0, "<= 1.0");
  return 0;
}
